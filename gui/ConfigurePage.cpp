/*
 * Mirrors a RegisterTree into a QTreeWidget and shows the selected node's details. showTree
 * rebuilds the items from tree.walk; it stores each node's address in its item under kNodeRole and
 * in items_, then applies the search filter. applyFilter hides the items the TreeFilter excludes,
 * saving open states when a filter starts and restoring them when it ends. showDifferences tints
 * items and sets tooltips, and clearDifferences resets them. showDetails fills the labels
 * buildDetailPanel made from registerDetails. Items hold raw node pointers, so they are good only
 * while the shown tree's nodes live.
 */
#include "gui/ConfigurePage.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "gui/Look.h"
#include "gui/MeasurePage.h"
#include "gui/Text.h"
#include "registers/Search.h"

namespace voltaris {

namespace {

// The image list of the tree, by image index: bit clear, bit set, register,
// chip, group, bitfield.
const char* const kTreeImages[6] = {":/tree_bit_clear.svg", ":/tree_bit_set.svg", ":/tree_register.svg",
                                    ":/tree_chip.svg",      ":/tree_group.svg",   ":/tree_bitfield.svg"};

// The node's address is stored as a quintptr under this role and read back by nodeOf.
constexpr int kNodeRole = Qt::UserRole;

// Captions use this colour as adjusted by readableOn against the window colour.
const QColor kCaptionColour(0x5B, 0x66, 0x72);
const QColor kDifferenceColour(0xFF, 0xD8, 0xA8);  // light orange: the chip holds another value
// Tinted onto the search field's base when an active filter matches nothing.
const QColor kNoMatchColour(0xFF, 0xE0, 0xE0);

// Opens every ancestor of item, so that it can be seen.
void openPathTo(QTreeWidgetItem* item) {
    // Starts at the parent, so the item itself keeps its open state; a null item does nothing.
    for (QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent()) p->setExpanded(true);
}

}  // namespace

ConfigurePage::ConfigurePage(QTreeWidget* tree, QLineEdit* search, QGroupBox* details)
    : QObject(tree), tree_(tree), search_(search), searchPalette_(search->palette()) {
    for (std::size_t i = 0; i < images_.size(); ++i) {
        // Pixmaps at 1× and 2× so the icons stay sharp on high-density screens.
        for (qreal ratio : {1.0, 2.0})
            images_[i].addPixmap(svgPicture(QString::fromLatin1(kTreeImages[i]), QSize(16, 16), ratio));
    }
    tree_->setIconSize(QSize(16, 16));
    // The double-click handler decides: the root must stay open under its dialog.
    tree_->setExpandsOnDoubleClick(false);

    // The actions are handed out through the accessors; this class connects none of them itself.
    PopupMenuTreeView = new QMenu(tree_);
    PopupMenuTreeView->setObjectName(QStringLiteral("PopupMenuTreeView"));
    MenueExpandTreeView = PopupMenuTreeView->addAction(QStringLiteral("Expand All"));
    MenueExpandTreeView->setObjectName(QStringLiteral("MenueExpandTreeView"));
    MenueCollapseTreeView = PopupMenuTreeView->addAction(QStringLiteral("Collapse All"));
    MenueCollapseTreeView->setObjectName(QStringLiteral("MenueCollapseTreeView"));

    // The filter lets Escape clear the field.
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textChanged, this, &ConfigurePage::applyFilter);

    buildDetailPanel(details);
    showDetails(nullptr);
}

bool ConfigurePage::eventFilter(QObject* watched, QEvent* event) {
    // Escape is consumed only when there is text; clear() emits textChanged, which reruns
    // applyFilter. On an empty field the key passes on.
    if (watched == search_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !search_->text().isEmpty()) {
        search_->clear();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QLabel* ConfigurePage::valueLabel(const char* name) {
    auto* l = new QLabel;
    l->setObjectName(QString::fromLatin1(name));
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    // Engineers copy names and values into notes and scripts.
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setMinimumHeight(18);
    return l;
}

void ConfigurePage::buildDetailPanel(QGroupBox* box) {
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(1, 1);
    // Columns 1 and 3 take the spare width; the captions in columns 0 and 2 keep their natural
    // width.
    grid->setColumnStretch(3, 1);

    auto caption = [box](const char* text) {
        auto* l = new QLabel(QString::fromLatin1(text), box);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, readableOn(kCaptionColour, pal.color(QPalette::Window)));
        l->setPalette(pal);
        return l;
    };
    // A sub-caption and its value side by side in one cell.
    auto pair = [&caption](const char* text, QLabel* value) {
        auto* cell = new QWidget;
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(caption(text));
        h->addWidget(value);
        h->addStretch(1);
        return cell;
    };
    auto rule = [box] {
        auto* line = new QFrame(box);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };

    LabelRegisterGroup = valueLabel("LabelRegisterGroup");
    LabelRegisterName = valueLabel("LabelRegisterName");
    LabelRegisterAddress = valueLabel("LabelRegisterAddress");
    LabelEEProm = valueLabel("LabelEEProm");
    LabelProtection = valueLabel("LabelProtection");
    LabelRegisterValue = valueLabel("LabelRegisterValue");
    LabelBitFieldName = valueLabel("LabelBitFieldName");
    LabelBitFieldWeight = valueLabel("LabelBitFieldWeight");
    LabelBitFieldReadable = valueLabel("LabelBitFieldReadable");
    LabelBitFieldWritable = valueLabel("LabelBitFieldWritable");
    LabelBitFiledHighestBit = valueLabel("LabelBitFiledHighestBit");
    LabelBitFieldSize = valueLabel("LabelBitFieldSize");
    LabelBitFieldValue = valueLabel("LabelBitFieldValue");
    LabelBitName = valueLabel("LabelBitName");
    LabelBitWeight = valueLabel("LabelBitWeight");
    LabelBitReadable = valueLabel("LabelBitReadable");
    LabelBitWritable = valueLabel("LabelBitWritable");
    LabelBitState = valueLabel("LabelBitState");
    // Symbolic values can be long; they wrap rather than run out of the box.
    for (QLabel* l : {LabelRegisterGroup, LabelRegisterName, LabelBitFieldValue, LabelBitState}) l->setWordWrap(true);

    MemoRegisterComment = new QPlainTextEdit(box);
    MemoRegisterComment->setObjectName(QStringLiteral("MemoRegisterComment"));
    MemoRegisterComment->setReadOnly(true);
    MemoRegisterComment->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoRegisterComment->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoRegisterComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Roughly eight text lines tall, plus 30 pixels.
    MemoRegisterComment->setFixedHeight(8 * MemoRegisterComment->fontMetrics().lineSpacing() + 30);

    int row = 0;
    auto wide = [&](const char* text, QWidget* value) {
        grid->addWidget(caption(text), row, 0);
        // A wide row's value spans columns 1 to 3.
        grid->addWidget(value, row, 1, 1, 3);
        ++row;
    };
    auto two = [&](const char* text, QWidget* first, const char* secondText, QWidget* second) {
        grid->addWidget(caption(text), row, 0);
        grid->addWidget(first, row, 1);
        grid->addWidget(caption(secondText), row, 2);
        grid->addWidget(second, row, 3);
        ++row;
    };

    wide("Register Group : ", LabelRegisterGroup);
    wide("Register Name : ", LabelRegisterName);
    wide("Register Address : ", LabelRegisterAddress);
    {
        // The protection attribute is filled but never shown.
        QWidget* cell = pair("EEProm :", LabelEEProm);
        QLabel* protectionCaption = caption("Protection :");
        cell->layout()->addWidget(protectionCaption);
        cell->layout()->addWidget(LabelProtection);
        // Hidden but still in the layout; showDetails keeps setting its text.
        protectionCaption->hide();
        LabelProtection->hide();
        wide("Register Attributes : ", cell);
    }
    wide("Register Value : ", LabelRegisterValue);
    // The comment caption, the memo and each rule span all four columns on rows of their own.
    grid->addWidget(caption("Register Comment : "), row++, 0, 1, 4);
    grid->addWidget(MemoRegisterComment, row++, 0, 1, 4);
    grid->addWidget(rule(), row++, 0, 1, 4);
    two("Bitfield Name : ", LabelBitFieldName, "Bitfield Weight : ", LabelBitFieldWeight);
    two("Bitfield Attributes : ", pair("Readable :", LabelBitFieldReadable), "Writable :", LabelBitFieldWritable);
    wide("Bitfield Highest Bit : ", LabelBitFiledHighestBit);
    wide("Bitfield Size : ", LabelBitFieldSize);
    wide("Bitfield Value : ", LabelBitFieldValue);
    grid->addWidget(rule(), row++, 0, 1, 4);
    two("Bit Name : ", LabelBitName, "Bit Weight : ", LabelBitWeight);
    two("Bit Attributes : ", pair("Readable :", LabelBitReadable), "Writable :", LabelBitWritable);
    wide("Bit Value : ", LabelBitState);
    // Stretching the row after the last one pushes all rows to the top.
    grid->setRowStretch(row, 1);
}

// ---- the tree ----------------------------------------------------------------

RegisterNode* ConfigurePage::nodeOf(const QTreeWidgetItem* item) {
    // Undoes the setData of showTree; an item without that data gives a zero quintptr and so
    // nullptr.
    return item ? reinterpret_cast<RegisterNode*>(item->data(0, kNodeRole).value<quintptr>()) : nullptr;
}

int ConfigurePage::levelOf(const QTreeWidgetItem* item) {
    int level = 0;
    // Counts ancestors: a top-level item is level 0.
    for (const QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent()) ++level;
    return level;
}

RegisterNode* ConfigurePage::selectedNode() const { return nodeOf(tree_->currentItem()); }

void ConfigurePage::showItem(QTreeWidgetItem* item) const {
    const RegisterNode* node = nodeOf(item);
    if (!node) return;
    item->setText(0, qs(node->caption));
    const int image = node->imageIndex;
    // An image index outside the six icons gives no icon.
    item->setIcon(
        0, image >= 0 && image < static_cast<int>(images_.size()) ? images_[static_cast<std::size_t>(image)] : QIcon());
}

void ConfigurePage::showTree(RegisterTree& tree) {
    // Clearing the widget deletes every item, so both hashes would hold dangling pointers and are
    // emptied too.
    tree_->clear();
    items_.clear();
    openBeforeFilter_.clear();
    filtering_ = false;
    model_ = &tree;
    // The nodes the panel showed are gone with the old tree.
    showDetails(nullptr);
    RegisterNode* root = tree.root();
    if (!root) return;
    // Parents come before their children in tree order, so each parent's item exists.
    std::vector<std::pair<RegisterNode*, QTreeWidgetItem*>> open{{nullptr, nullptr}};
    tree.walk([&](RegisterNode& node) {
        while (open.size() > 1 && open.back().first != node.parent) open.pop_back();
        auto* item = open.back().second ? new QTreeWidgetItem(open.back().second) : new QTreeWidgetItem(tree_);
        item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
        showItem(item);
        items_.insert(&node, item);
        open.emplace_back(&node, item);
        return false;
    });
    // Expansion is applied only once every item exists, from each node's expanded flag.
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if (const RegisterNode* node = nodeOf(*it); node && node->expanded) (*it)->setExpanded(true);
    // The current search text is applied to the new tree.
    applyFilter();
}

void ConfigurePage::refreshCaptions() {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) showItem(*it);
}

void ConfigurePage::applyFilter() {
    // Without a tree, a default TreeFilter is used.
    const TreeFilter filter = model_ ? filterRegisterTree(*model_, search_->text().toStdString()) : TreeFilter{};
    // Open states are saved only when filtering starts, so the states that matches open are not
    // taken for the user's.
    if (filter.active && !filtering_)
        for (QTreeWidgetItemIterator it(tree_); *it; ++it) openBeforeFilter_.insert(*it, (*it)->isExpanded());
    // Every item the filter does not show is hidden, including all items when it shows nothing.
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) (*it)->setHidden(!filter.shows(nodeOf(*it)));
    if (filter.active) {
        for (const RegisterNode* match : filter.matches) {
            QTreeWidgetItem* item = items_.value(match);
            openPathTo(item);
            // A register found shows its fields and bits.
            if (item && match->registerData()) item->setExpanded(true);
        }
    } else if (filtering_) {
        // Gives each item back the open state saved when the filter started.
        for (auto it = openBeforeFilter_.cbegin(); it != openBeforeFilter_.cend(); ++it)
            it.key()->setExpanded(it.value());
        openBeforeFilter_.clear();
        // What was found and picked stays in view.
        if (QTreeWidgetItem* current = tree_->currentItem()) {
            openPathTo(current);
            tree_->scrollToItem(current);
        }
    }
    // Remembers whether a filter runs, for the next call's start and end tests.
    filtering_ = filter.active;
    // Nothing found: the field says so, since the tree is then empty.
    QPalette pal = searchPalette_;
    if (filter.active && filter.matches.empty())
        pal.setColor(QPalette::Base, tintOn(kNoMatchColour, pal.color(QPalette::Base)));
    search_->setPalette(pal);
}

void ConfigurePage::showDifferences(const std::vector<RegisterDifference>& differences) {
    // Clearing first makes the new marks replace the earlier ones.
    clearDifferences();
    auto mark = [this](const NodeDifference& d) {
        QTreeWidgetItem* item = items_.value(d.node);
        if (!item) return;
        item->setBackground(0, tintOn(kDifferenceColour, tree_->palette().color(QPalette::Base)));
        item->setToolTip(0, QStringLiteral("chip: ") + qs(nodeValueText(*d.node, d.chip)));
    };
    for (const RegisterDifference& d : differences) {
        mark(d.reg);
        for (const NodeDifference& part : d.parts) mark(part);
        // Opens the register's ancestors, not the register itself.
        openPathTo(items_.value(d.reg.node));
    }
}

void ConfigurePage::clearDifferences() {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        (*it)->setData(0, Qt::BackgroundRole, QVariant());
        (*it)->setData(0, Qt::ToolTipRole, QVariant());
    }
}

void ConfigurePage::expandAll(QTreeWidgetItem* item) {
    if (!item) return;
    item->setExpanded(true);
    // Recursion depth follows the depth of the tree.
    for (int i = 0; i < item->childCount(); ++i) expandAll(item->child(i));
}

void ConfigurePage::collapseAll(QTreeWidgetItem* item) {
    if (!item) return;
    for (int i = 0; i < item->childCount(); ++i) collapseAll(item->child(i));
    item->setExpanded(false);
}

// ---- the detail panel ------------------------------------------------------------

void ConfigurePage::showDetails(const RegisterNode* selected) {
    const RegisterDetails d = registerDetails(selected);
    const std::pair<QLabel*, const std::string*> labels[] = {
        {LabelRegisterGroup, &d.registerGroup},
        {LabelRegisterName, &d.registerName},
        {LabelRegisterAddress, &d.registerAddress},
        {LabelEEProm, &d.eeprom},
        {LabelProtection, &d.protection},
        {LabelRegisterValue, &d.registerValue},
        {LabelBitFieldName, &d.bitFieldName},
        {LabelBitFieldWeight, &d.bitFieldWeight},
        {LabelBitFieldReadable, &d.bitFieldReadable},
        {LabelBitFieldWritable, &d.bitFieldWritable},
        {LabelBitFiledHighestBit, &d.bitFieldHighestBit},
        {LabelBitFieldSize, &d.bitFieldSize},
        {LabelBitFieldValue, &d.bitFieldValue},
        {LabelBitName, &d.bitName},
        {LabelBitWeight, &d.bitWeight},
        {LabelBitReadable, &d.bitReadable},
        {LabelBitWritable, &d.bitWritable},
        {LabelBitState, &d.bitState},
    };
    // Every label is set, the hidden protection label included.
    for (const auto& [label, text] : labels) label->setText(qs(*text));

    MemoRegisterComment->clear();
    // Each comment line is appended as its own paragraph.
    for (const std::string& line : d.comments) MemoRegisterComment->appendPlainText(qs(line));
    // Caret to the start, nothing selected, so the first line is in view.
    QTextCursor start = MemoRegisterComment->textCursor();
    start.movePosition(QTextCursor::Start);
    MemoRegisterComment->setTextCursor(start);
}

}  // namespace voltaris
