// The gate tree: gates of V_CardGateView in a check tree, the listed ones ticked.

#include "common/Public_U.h"
#include "common/Public_U_Internal.h"

#include "common/ModuleState.h"
#include "runtime/data/ADODB.h"
#include "runtime/vcl/RzCheckTree.h"

#include <memory>

namespace {

// Pos(needle, haystack) > 0: an empty needle never occurs.
bool occurs(const QString &needle, const QString &haystack)
{
    // QString::contains returns true for an empty needle, so without the first test a gate with an
    // empty code would be ticked for any list.
    return !needle.isEmpty() && haystack.contains(needle);
}

// Pattern of the ancestor at `distance`: the code cut by two characters per level, then "-1".
QString ancestorPattern(const QString &code, int distance)
{
    // For "010203", distance 1 gives "0102-1" and distance 2 gives "01-1". The test on keep
    // matters because left() with a negative count returns the whole text.
    const qsizetype keep = code.size() - 2 * distance;
    return (keep > 0 ? code.left(keep) : QString()) + QStringLiteral("-1");
}

// A gate is ticked by the full list "-1", by its own code, or by the pattern of an ancestor. With
// the list "0102-1", code "010203" has no match of its own but is found at distance 1.
bool selected(const QString &code, int ancestors, const QString &list)
{
    if (list == QLatin1String("-1") || occurs(code, list))
        return true;
    for (int d = 1; d <= ancestors; ++d) {
        if (occurs(ancestorPattern(code, d), list))
            return true;
    }
    return false;
}

} // namespace

void TPublicClass::AddGateCheckTree(TRzCheckTree *&rzCheckTree, const QString &sGateCode)
{
    try {
        auto query = std::make_unique<TADOQuery>();
        query->SetConnection(ModuleState::held().MainADOC);
        // The order is essential: a parent's row must come before its children's, because each
        // child is hung under the latest node one level up.
        query->SQL().append(QStringLiteral("select * from V_CardGateView order by [NO],[Level]"));
        query->Open();

        if (!rzCheckTree)
            return;
        TRzCheckTree *tree = rzCheckTree;
        // Cleared only after the query has opened, so a failed query leaves the old tree standing.
        tree->Items().Clear();
        const QString list = PublicInternal::trimControls(sGateCode);
        // Indexed by level, so slot 0 stays unused and the last slot holds level 3.
        TTreeNode *latest[4] = {nullptr, nullptr, nullptr, nullptr};

        for (query->First(); !query->Eof(); query->Next()) {
            TField *levelField = query->FieldByName(QStringLiteral("Level"));
            // A null level becomes 0, which falls to the default branch and adds no node.
            const int level = levelField->IsNull() ? 0 : levelField->AsInteger();
            const QString code = PublicInternal::trimControls(query->FieldByName(QStringLiteral("NO"))->AsString());
            const QString name = query->FieldByName(QStringLiteral("Name"))->AsString();
            switch (level) {
            case 1: {
                TTreeNode *node = tree->Items().Add(nullptr, name);
                latest[1] = node;
                // A top-level gate has no ancestors to search, so its own code and the full list
                // are the only tests.
                if (occurs(code, list) || list == QLatin1String("-1"))
                    tree->SetStateIndex(node, csChecked);
                break;
            }
            case 2:
            case 3:
            case 4: {
                TTreeNode *node = tree->Items().AddChild(latest[level - 1], name);
                // Level 4 is the deepest and has no children to attach; storing it would also
                // write past the end of the array.
                if (level < 4)
                    latest[level] = node;
                // A gate has level - 1 ancestors, so level 3 tries two patterns.
                tree->ChangeNodeCheckState(node, selected(code, level - 1, list) ? csChecked : csUnchecked);
                break;
            }
            default:
                break;
            }
        }
        tree->Refresh();
        // Opens the first top-level gate only; an empty tree has no first node.
        if (TTreeNode *first = tree->Items().GetFirstNode())
            first->setExpanded(true);
    } catch (...) {
        // Swallowed: the tree keeps what it had (or what was added so far).
    }
}
