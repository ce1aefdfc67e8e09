/*
 * Filters the register tree by a typed query. The query is trimmed and lower-cased, and it is also
 * read as a hex address when it starts with 0x. filterRegisterTree visits every node and collects
 * those whose name contains the query or whose register address equals it. Each match adds its
 * ancestor chain to the shown set, and a matched register also adds its direct children. A blank
 * query leaves the filter inactive, so everything stays in view.
 */
#include "registers/Search.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace voltaris {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// "0x4A" as written in the tree's captions; nothing for any other text.
std::optional<int> addressOf(std::string_view query) {
    // At least one digit must follow the prefix, so "0x" alone gives nothing. from_chars must use
    // up all the rest, so "0x4A" gives 74 but "0x4G" gives nothing.
    if (query.size() < 3 || query[0] != '0' || (query[1] != 'x' && query[1] != 'X')) return std::nullopt;
    query.remove_prefix(2);
    int value = 0;
    const auto [end, ec] = std::from_chars(query.data(), query.data() + query.size(), value, 16);
    if (ec != std::errc{} || end != query.data() + query.size()) return std::nullopt;
    return value;
}

struct Query {
    std::string text;  // lower case
    std::optional<int> address;
};

bool matches(const RegisterNode& node, const Query& q) {
    // An address query such as "0x4a" can match both by address and, as plain text, by any name
    // that contains it.
    if (const auto* r = node.registerData(); r && q.address && r->address == *q.address) return true;
    const std::string_view name = nodeName(node);
    // Both sides are lower case, so the match ignores case; a node with no name can match only by
    // address.
    return !name.empty() && lower(name).find(q.text) != std::string::npos;
}

Query makeQuery(std::string_view query) {
    query = trimmed(query);
    return {lower(query), addressOf(query)};
}

}  // namespace

TreeFilter filterRegisterTree(const RegisterTree& tree, std::string_view query) {
    TreeFilter filter;
    const Query q = makeQuery(query);
    // A query that is blank after trimming leaves the filter inactive with no matches.
    if (q.text.empty()) return filter;
    filter.active = true;
    // Returning false keeps the walk going, so every node is tested.
    tree.walk([&](const RegisterNode& node) {
        if (!matches(node, q)) return false;
        filter.matches.push_back(&node);
        // An ancestor already in the set has its own ancestors there too.
        for (const RegisterNode* n = &node; n; n = n->parent)
            if (!filter.shown.insert(n).second) break;
        // Only the matched register's direct children are added, not their own children.
        if (node.registerData())
            for (const auto& child : node.children) filter.shown.insert(child.get());
        return false;
    });
    return filter;
}

}  // namespace voltaris
