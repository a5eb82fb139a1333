#pragma once
// Tree with check boxes. Each node has a check state; with CascadeChecks on, setting a node
// through ChangeNodeCheckState gives its children the same state and recomputes every
// ancestor from its children (all checked: checked; none: unchecked; else partially).

#include "runtime/strings/RuntimeExport.h"

#include <QTreeWidget>

// The state image index of a node equals its check state.
enum TRzCheckState { csUnknown = 0, csUnchecked = 1, csChecked = 2, csPartiallyChecked = 3 };

using TTreeNode = QTreeWidgetItem;

class TRzCheckTree;

// The node collection of a tree (Items).
class SUITE_RUNTIME_EXPORT TTreeNodes final
{
public:
    explicit TTreeNodes(TRzCheckTree *tree) : m_tree(tree) {}
    void Clear();
    // New last node at the level of `sibling` (top level when null).
    TTreeNode *Add(TTreeNode *sibling, const QString &text);
    // New last child of `parent` (top level when null).
    TTreeNode *AddChild(TTreeNode *parent, const QString &text);
    int Count() const;                   // all nodes
    TTreeNode *GetFirstNode() const;     // first top-level node or null

private:
    TRzCheckTree *m_tree;
};

class SUITE_RUNTIME_EXPORT TRzCheckTree final : public QTreeWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRzCheckTree)
public:
    explicit TRzCheckTree(QWidget *parent = nullptr);
    ~TRzCheckTree() override;

    TTreeNodes &Items() { return m_items; }

    bool CascadeChecks() const { return m_cascade; }
    void SetCascadeChecks(bool cascade) { m_cascade = cascade; }

    // State of a node (csUnchecked for a new node).
    TRzCheckState ItemState(const TTreeNode *node) const;
    // Sets the state image only: no cascading.
    int StateIndex(const TTreeNode *node) const { return ItemState(node); }
    void SetStateIndex(TTreeNode *node, int index);
    // Sets the state; cascades when CascadeChecks is on.
    void ChangeNodeCheckState(TTreeNode *node, TRzCheckState state);

    void Refresh();
    void FullExpand();

private:
    friend class TTreeNodes;
    TTreeNode *newNode(TTreeNode *parent, const QString &text);
    void setOwnState(TTreeNode *node, TRzCheckState state);
    void setSubtree(TTreeNode *node, TRzCheckState state);
    void updateAncestors(TTreeNode *node);
    void onItemChanged(QTreeWidgetItem *item, int column);

    TTreeNodes m_items;
    bool m_cascade = true;
    bool m_updating = false;
};
