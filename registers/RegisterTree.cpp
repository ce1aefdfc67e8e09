/*
 * Implements the register tree. Nodes own their children through unique_ptr, hang below root_, and
 * get their parent pointer and level when inserted. Walks are iterative, through walkFrom.
 * Register values change only through setRegisterValue, which uses spreadRegisterValue to keep the
 * register, bitfield and bit records and captions in step. Lookup and EEPROM listing are built on
 * walk.
 */
#include "registers/RegisterTree.h"

#include <algorithm>

#include "base/Format.h"

namespace voltaris {

namespace {

std::string hex2(std::int32_t v) { return hexText(static_cast<std::uint32_t>(v), 2); }

template <typename Node, typename Visit>
Node* walkFrom(Node* root, const Visit& visit) {
    // Explicit stack: the walk must not depend on the tree's depth.
    std::vector<Node*> stack;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (visit(*n)) return n;
        // Children are pushed in reverse so the first child is popped first; for children A,B the
        // stack holds [B,A] and A is visited next.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
    }
    return nullptr;
}

}  // namespace

RegisterNode* RegisterTree::setRoot(const std::string& caption, int image) {
    // Replacing root_ frees the previous tree with every node and record in it.
    root_ = std::make_unique<RegisterNode>();
    root_->caption = caption;
    root_->imageIndex = image;
    return root_.get();
}

RegisterNode* RegisterTree::addChild(RegisterNode& parent, const std::string& caption, int image) {
    return insertChild(parent, parent.children.size(), caption, image);
}

RegisterNode* RegisterTree::insertChild(RegisterNode& parent, std::size_t position, const std::string& caption,
                                        int image) {
    auto node = std::make_unique<RegisterNode>();
    // Levels follow depth: root 0, groups 1, registers 2, bitfields and bits 3.
    node->level = parent.level + 1;
    node->caption = caption;
    node->imageIndex = image;
    node->parent = &parent;
    // A position past the end becomes an append; addChild relies on this by passing size().
    position = std::min(position, parent.children.size());
    auto it = parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(position), std::move(node));
    return it->get();
}

void RegisterTree::remove(RegisterNode* node) {
    if (!node) return;
    if (node == root_.get()) {
        root_.reset();
        return;
    }
    auto& siblings = node->parent->children;
    // Erasing the unique_ptr destroys the node's subtree; a node not found among its parent's
    // children leaves the tree unchanged.
    std::erase_if(siblings, [node](const std::unique_ptr<RegisterNode>& c) { return c.get() == node; });
}

RegisterNode* RegisterTree::walk(const std::function<bool(RegisterNode&)>& visit) {
    return walkFrom(root_.get(), visit);
}

const RegisterNode* RegisterTree::walk(const std::function<bool(const RegisterNode&)>& visit) const {
    // The explicit template argument makes the walk yield const pointers for a const tree.
    return walkFrom<const RegisterNode>(root_.get(), visit);
}

std::vector<const RegisterNode*> RegisterTree::nodes() const {
    std::vector<const RegisterNode*> out;
    walk([&out](const RegisterNode& n) {
        out.push_back(&n);
        return false;
    });
    return out;
}

std::string registerCaption(const MyRegisterData& r) {
    // Example: name "CTRL", address 0x12, value 5 gives "CTRL [0x12] : 0x05".
    return r.name + " [" + hex2(r.address) + "] : " + hex2(r.value);
}

std::string bitFieldCaption(const MyBitFieldData& f) { return f.name + " : " + hex2(f.value); }

std::string bitCaption(const MyBitData& b) { return b.name + " : " + std::to_string(b.value); }

std::string_view nodeName(const RegisterNode& node) {
    if (const auto* r = node.registerData()) return r->name;
    if (const auto* f = node.bitFieldData()) return f->name;
    if (const auto* b = node.bitData()) return b->name;
    return {};
}

RegisterNode* findRegister(RegisterTree& tree, int address) {
    return tree.walk([address](RegisterNode& n) {
        const auto* r = n.registerData();
        // Both the level and the record are checked, so only level-2 register nodes match.
        return n.level == 2 && r && r->address == address;
    });
}

const RegisterNode* findRegister(const RegisterTree& tree, int address) {
    return tree.walk([address](const RegisterNode& n) {
        const auto* r = n.registerData();
        return n.level == 2 && r && r->address == address;
    });
}

const RegisterNode* findBitField(const RegisterTree& tree, const std::string& name) {
    return tree.walk([&name](const RegisterNode& n) {
        const auto* f = n.bitFieldData();
        return n.level == 3 && f && f->name == name;
    });
}

const RegisterNode* findBit(const RegisterTree& tree, const std::string& name) {
    return tree.walk([&name](const RegisterNode& n) {
        const auto* b = n.bitData();
        return n.level == 3 && b && b->name == name;
    });
}

SpreadValue spreadRegisterValue(const RegisterNode& reg, int value) {
    // Only the low byte counts: 0x1F3 is handled as 0xF3.
    value &= 0xFF;
    SpreadValue out;
    out.children.reserve(reg.children.size());
    for (const auto& child : reg.children) {
        std::int32_t part = 0;
        if (const auto* f = child->bitFieldData()) {
            // Bit numbers are single digits, so the lowest bit lies in 0..9.
            const int low = std::clamp(f->lowestBit(), 0, 30);
            // Example: highestBit 3, size 2 gives low 2, mask 0x0C; value 0xF6 gives bits 0x04 and
            // part 1.
            const std::int32_t bits = value & (f->weight << low);
            out.value |= bits;
            part = bits >> low;
        } else if (const auto* b = child->bitData()) {
            // A clear bit also clears what an earlier child put there.
            if (value & b->weight) {
                out.value |= b->weight;
                part = 1;
            } else {
                out.value &= ~b->weight;
            }
        }
        // A child without a bitfield or bit record still gets an entry of 0, so indices stay
        // aligned with the children.
        out.children.push_back(part);
    }
    return out;
}

int setRegisterValue(RegisterTree& tree, int address, int value, ValueSource source) {
    RegisterNode* reg = findRegister(tree, address);
    // Without a register at that address nothing is changed.
    if (!reg) return 1;
    const SpreadValue spread = spreadRegisterValue(*reg, value);
    for (std::size_t i = 0; i < reg->children.size(); ++i) {
        RegisterNode& child = *reg->children[i];
        if (auto* f = child.bitFieldData()) {
            f->value = spread.children[i];
            child.caption = bitFieldCaption(*f);
        } else if (auto* b = child.bitData()) {
            b->value = spread.children[i];
            child.caption = bitCaption(*b);
            // The bit's icon follows its new value.
            child.imageIndex = b->value ? ImageBitSet : ImageBitClear;
        }
    }
    // findRegister only returns nodes with a register record, so this is not null.
    auto& r = *reg->registerData();
    // The spread value is stored, not the raw one, so bits that no child covers end up 0.
    r.value = spread.value;
    r.source = source;
    reg->caption = registerCaption(r);
    return 0;
}

std::vector<const RegisterNode*> unsetEepromRegisters(const RegisterTree& tree) {
    std::vector<const RegisterNode*> out;
    tree.walk([&out](const RegisterNode& n) {
        const auto* r = n.level == 2 ? n.registerData() : nullptr;
        // Only EEPROM registers still at NeverSet are listed; any setRegisterValue call replaces
        // that source.
        if (r && r->eeprom && r->source == ValueSource::NeverSet) out.push_back(&n);
        return false;
    });
    return out;
}

std::string registerListText(const std::vector<const RegisterNode*>& registers, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < registers.size() && i < limit; ++i) {
        const MyRegisterData& r = *registers[i]->registerData();
        if (i > 0) text += ", ";
        text += r.name + " [" + hex2(r.address) + "]";
    }
    // Example: 5 registers with limit 3 list three, then " and 2 more"; with limit 0 the text
    // starts with " and".
    if (registers.size() > limit) text += " and " + std::to_string(registers.size() - limit) + " more";
    return text;
}

}  // namespace voltaris
