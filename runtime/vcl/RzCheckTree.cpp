/*
 * Keeps a four-valued state in each item's data beside the three-valued Qt check box that displays
 * it. Code changes both through setOwnState, with m_updating keeping onItemChanged quiet. A click
 * changes the box alone, and onItemChanged recognises it by that mismatch and passes the new state
 * to ChangeNodeCheckState, which may spread it down the subtree and then up the ancestors.
 */
#include "runtime/vcl/RzCheckTree.h"

#include <QHeaderView>

namespace {

// The box cannot tell csUnknown from csUnchecked, as both show unticked, so the exact state needs
// a role of its own.
constexpr int kStateRole = Qt::UserRole + 1;

Qt::CheckState toQt(TRzCheckState state)
{
    switch (state) {
    case csChecked: return Qt::Checked;
    case csPartiallyChecked: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
    }
}

int countSubtree(const QTreeWidgetItem *item)
{
    int count = 1;
    for (int i = 0; i < item->childCount(); ++i)
        count += countSubtree(item->child(i));
    return count;
}

} // namespace

void TTreeNodes::Clear()
{
    m_tree->clear();
}

TTreeNode *TTreeNodes::Add(TTreeNode *sibling, const QString &text)
{
    // A top-level sibling has a null parent, which newNode takes as top level, just like a null
    // sibling.
    return m_tree->newNode(sibling ? sibling->parent() : nullptr, text);
}

TTreeNode *TTreeNodes::AddChild(TTreeNode *parent, const QString &text)
{
    return m_tree->newNode(parent, text);
}

int TTreeNodes::Count() const
{
    int count = 0;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        count += countSubtree(m_tree->topLevelItem(i));
    return count;
}

TTreeNode *TTreeNodes::GetFirstNode() const
{
    return m_tree->topLevelItemCount() > 0 ? m_tree->topLevelItem(0) : nullptr;
}

TRzCheckTree::TRzCheckTree(QWidget *parent)
    : QTreeWidget(parent)
    , m_items(this)
{
    setColumnCount(1);
    setHeaderHidden(true);
    header()->setStretchLastSection(true);
    connect(this, &QTreeWidget::itemChanged, this, &TRzCheckTree::onItemChanged);
}

TRzCheckTree::~TRzCheckTree() = default;

TTreeNode *TRzCheckTree::newNode(TTreeNode *parent, const QString &text)
{
    auto *node = new QTreeWidgetItem();
    node->setText(0, text);
    node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
    // The old value is saved because these guards nest: setOwnState puts back the true it finds,
    // so the handler stays quiet until the node is attached.
    const bool was = m_updating;
    m_updating = true;
    setOwnState(node, csUnchecked);
    if (parent)
        parent->addChild(node);
    else
        addTopLevelItem(node);
    m_updating = was;
    return node;
}

TRzCheckState TRzCheckTree::ItemState(const TTreeNode *node) const
{
    if (!node)
        return csUnknown;
    // Items not created through newNode may hold no state yet; they count as unchecked.
    const QVariant value = node->data(0, kStateRole);
    return value.isValid() ? static_cast<TRzCheckState>(value.toInt()) : csUnchecked;
}

void TRzCheckTree::setOwnState(TTreeNode *node, TRzCheckState state)
{
    const bool was = m_updating;
    m_updating = true;
    // Either write can emit itemChanged. Without the guard, the handler would see the new state
    // beside the old box after the first write and take it for a click. Other listeners to
    // itemChanged still hear both.
    node->setData(0, kStateRole, static_cast<int>(state));
    node->setCheckState(0, toQt(state));
    m_updating = was;
}

void TRzCheckTree::SetStateIndex(TTreeNode *node, int index)
{
    if (!node)
        return;
    if (index < csUnknown || index > csPartiallyChecked)
        index = csUnknown;
    setOwnState(node, static_cast<TRzCheckState>(index));
}

void TRzCheckTree::setSubtree(TTreeNode *node, TRzCheckState state)
{
    setOwnState(node, state);
    for (int i = 0; i < node->childCount(); ++i)
        setSubtree(node->child(i), state);
}

void TRzCheckTree::updateAncestors(TTreeNode *node)
{
    // Works from the nearest parent upwards, so each ancestor is computed from children that are
    // already current.
    for (TTreeNode *parent = node->parent(); parent; parent = parent->parent()) {
        int checked = 0;
        int unchecked = 0;
        for (int i = 0; i < parent->childCount(); ++i) {
            const TRzCheckState state = ItemState(parent->child(i));
            if (state == csChecked)
                ++checked;
            else if (state == csUnchecked || state == csUnknown)
                ++unchecked;
        }
        const int count = parent->childCount();
        // Two checked children and one unchecked give 2 and 1 of 3, so partially checked. A
        // partially checked child is in neither count and makes its parent partial too. The count
        // is at least 1 here, so the comparisons cannot match on zero.
        setOwnState(parent, checked == count ? csChecked
                            : unchecked == count ? csUnchecked
                                                 : csPartiallyChecked);
    }
}

void TRzCheckTree::ChangeNodeCheckState(TTreeNode *node, TRzCheckState state)
{
    if (!node)
        return;
    if (!m_cascade) {
        setOwnState(node, state);
        return;
    }
    // The subtree goes first because updateAncestors reads this node's new state.
    setSubtree(node, state);
    updateAncestors(node);
}

void TRzCheckTree::Refresh()
{
    viewport()->update();
    update();
}

void TRzCheckTree::FullExpand()
{
    expandAll();
}

void TRzCheckTree::onItemChanged(QTreeWidgetItem *item, int column)
{
    if (m_updating || column != 0 || !item)
        return;
    // A click on the check box: ticked from anything but checked, else cleared.
    const TRzCheckState before = ItemState(item);
    const Qt::CheckState shown = item->checkState(0);
    // Other changes, such as a new text, also arrive here, but leave box and state in agreement.
    if (shown == toQt(before))
        return;
    // Clicking a partially checked node therefore checks it, and with cascading on its whole
    // subtree.
    ChangeNodeCheckState(item, before == csChecked ? csUnchecked : csChecked);
}
