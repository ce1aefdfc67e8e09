#pragma once
// The Configure page's controls: TreeView1 mirroring the core's register tree
// (one item per node, the node kept in the item), the detail panel with its
// labels under their design names, the tree's popup menu, the search field
// that filters the tree and the marks of a comparison with the chip. No
// behaviour of its own beyond showing what the records hold.
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <array>
#include <vector>

#include "registers/Compare.h"
#include "registers/Details.h"
#include "registers/RegisterTree.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace voltaris {

class ConfigurePage : public QObject {
    Q_OBJECT
public:
    ConfigurePage(QTreeWidget* tree, QLineEdit* search, QGroupBox* details);

    // Mirrors the tree anew: items for every node, expanded as the load left
    // them, the search field's filter applied.
    void showTree(RegisterTree& tree);
    // Captions and images of every item from the records, after values changed.
    void refreshCaptions();
    // showRegisterDetails for a node (nullptr: every label "---").
    void showDetails(const RegisterNode* selected);

    // The node of the selected item, and of any item.
    RegisterNode* selectedNode() const;
    static RegisterNode* nodeOf(const QTreeWidgetItem* item);
    static int levelOf(const QTreeWidgetItem* item);

    // Expand All / Collapse All on an item and all its descendants.
    void expandAll(QTreeWidgetItem* item);
    void collapseAll(QTreeWidgetItem* item);

    // The search field's text as a filter: items only hide and open, so
    // neither a value nor the selection changes. A blank text brings back the
    // tree as it was opened before, with the selected item in view.
    void applyFilter();

    // Marks each node whose chip value differs (background, "chip: 0x35" as
    // its tip) and opens the groups that hold them; replaces earlier marks.
    void showDifferences(const std::vector<RegisterDifference>& differences);
    void clearDifferences();

    QMenu* popupMenu() const { return PopupMenuTreeView; }
    QAction* expandAction() const { return MenueExpandTreeView; }
    QAction* collapseAction() const { return MenueCollapseTreeView; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildDetailPanel(QGroupBox* box);
    QLabel* valueLabel(const char* name);
    void showItem(QTreeWidgetItem* item) const;

    QTreeWidget* tree_;
    QLineEdit* search_;
    QPalette searchPalette_;
    RegisterTree* model_ = nullptr;
    QHash<const RegisterNode*, QTreeWidgetItem*> items_;
    // Which items were open when the filter started; empty while none runs.
    QHash<QTreeWidgetItem*, bool> openBeforeFilter_;
    bool filtering_ = false;
    std::array<QIcon, 6> images_;  // ImageListTreeView1, by image index
    QMenu* PopupMenuTreeView = nullptr;
    QAction* MenueExpandTreeView = nullptr;
    QAction* MenueCollapseTreeView = nullptr;

    QLabel* LabelRegisterGroup = nullptr;
    QLabel* LabelRegisterName = nullptr;
    QLabel* LabelRegisterAddress = nullptr;
    QLabel* LabelEEProm = nullptr;
    QLabel* LabelProtection = nullptr;
    QLabel* LabelRegisterValue = nullptr;
    QPlainTextEdit* MemoRegisterComment = nullptr;
    QLabel* LabelBitFieldName = nullptr;
    QLabel* LabelBitFieldWeight = nullptr;
    QLabel* LabelBitFieldReadable = nullptr;
    QLabel* LabelBitFieldWritable = nullptr;
    QLabel* LabelBitFiledHighestBit = nullptr;
    QLabel* LabelBitFieldSize = nullptr;
    QLabel* LabelBitFieldValue = nullptr;
    QLabel* LabelBitName = nullptr;
    QLabel* LabelBitWeight = nullptr;
    QLabel* LabelBitReadable = nullptr;
    QLabel* LabelBitWritable = nullptr;
    QLabel* LabelBitState = nullptr;
};

}  // namespace voltaris
