#pragma once
// The Configure page's controls: TreeView1 mirroring the core's register tree
// (one item per node, the node kept in the item), the detail panel with its
// labels under their design names, and the tree's popup menu. No behaviour of
// its own beyond showing what the records hold.
#include <QIcon>
#include <QObject>
#include <array>

#include "registers/Details.h"
#include "registers/RegisterTree.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace voltaris {

class ConfigurePage : public QObject {
    Q_OBJECT
public:
    ConfigurePage(QTreeWidget* tree, QGroupBox* details);

    // Mirrors the tree anew: items for every node, expanded as the load left them.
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

    QMenu* popupMenu() const { return PopupMenuTreeView; }
    QAction* expandAction() const { return MenueExpandTreeView; }
    QAction* collapseAction() const { return MenueCollapseTreeView; }

private:
    void buildDetailPanel(QGroupBox* box);
    QLabel* valueLabel(const char* name);
    void showItem(QTreeWidgetItem* item) const;

    QTreeWidget* tree_;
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
