#pragma once
// The register tree's search field: which nodes stay in view while the user
// types. A node matches by its register, bitfield or bit name (any part of it,
// case aside) or, for "0x4A", by being the register at that address.
#include <string_view>
#include <unordered_set>
#include <vector>

#include "registers/RegisterTree.h"

namespace voltaris {

struct TreeFilter {
    bool active = false;                            // false: a blank query, everything in view
    std::vector<const RegisterNode*> matches;       // in tree order
    std::unordered_set<const RegisterNode*> shown;  // the matches, their ancestors, a matched register's children

    bool shows(const RegisterNode* node) const { return !active || shown.contains(node); }
};

TreeFilter filterRegisterTree(const RegisterTree& tree, std::string_view query);

}  // namespace voltaris
