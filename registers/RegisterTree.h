#pragma once
// The register tree: root (chip) -> groups -> registers -> bitfields and
// single bits. Nodes own their records and children; a node's address is its
// identity for as long as it is in the tree, so front ends may keep pointers
// for selection until the next load.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace voltaris {

struct RegisterNode;

enum TreeImage : int {
    ImageBitClear = 0,
    ImageBitSet = 1,
    ImageRegister = 2,
    ImageChip = 3,
    ImageGroup = 4,
    ImageBitField = 5,
};

// Where a register's value in the tree came from. A register the chip was
// never read for holds 0, which must not be written over the chip's value.
enum class ValueSource : std::uint8_t { NeverSet, Chip, File, User };

struct MyRegisterData {
    std::int32_t groupNumber = 0;
    std::string groupName;
    std::int32_t address = 0;
    std::int32_t value = 0;
    std::string name;
    std::array<std::string, 8> comments;
    bool eeprom = false;
    bool protection = true;
    ValueSource source = ValueSource::NeverSet;
    RegisterNode* node = nullptr;
};

struct MyBitFieldData {
    std::string kind = "BitField";
    std::string name;
    bool readable = true;
    bool writable = false;
    std::int32_t highestBit = 0;
    std::int32_t weight = 0;
    std::int32_t size = 0;
    std::int32_t value = 0;
    bool hasSymValues = false;
    std::vector<std::string> symValues;

    // Never stored: always derived from highestBit and size.
    std::int32_t lowestBit() const { return highestBit - size + 1; }
};

struct MyBitData {
    std::string kind = "SingleBit";
    std::string name;
    bool readable = true;
    bool writable = false;
    std::int32_t weight = 0;
    std::int32_t value = 0;
    bool hasSymValues = false;
    std::vector<std::string> symValues;
};

using RegisterRecord = std::variant<std::monostate, MyRegisterData, MyBitFieldData, MyBitData>;

struct RegisterNode {
    int level = 0;
    std::string caption;
    int imageIndex = ImageChip;
    bool expanded = false;
    RegisterNode* parent = nullptr;
    std::vector<std::unique_ptr<RegisterNode>> children;
    RegisterRecord record;

    MyRegisterData* registerData() { return std::get_if<MyRegisterData>(&record); }
    const MyRegisterData* registerData() const { return std::get_if<MyRegisterData>(&record); }
    MyBitFieldData* bitFieldData() { return std::get_if<MyBitFieldData>(&record); }
    const MyBitFieldData* bitFieldData() const { return std::get_if<MyBitFieldData>(&record); }
    MyBitData* bitData() { return std::get_if<MyBitData>(&record); }
    const MyBitData* bitData() const { return std::get_if<MyBitData>(&record); }
};

class RegisterTree {
public:
    RegisterNode* root() { return root_.get(); }
    const RegisterNode* root() const { return root_.get(); }
    bool empty() const { return !root_; }

    void clear() { root_.reset(); }
    RegisterNode* setRoot(const std::string& caption, int image);
    // Appends at the end of parent's children, or at `position` when given.
    RegisterNode* addChild(RegisterNode& parent, const std::string& caption, int image);
    RegisterNode* insertChild(RegisterNode& parent, std::size_t position, const std::string& caption, int image);
    // Deletes the node with its children and all their records.
    void remove(RegisterNode* node);

    // Depth-first pre-order. The visitor returns true to stop the walk; the
    // node it stopped at is returned (nullptr when it never stopped).
    RegisterNode* walk(const std::function<bool(RegisterNode&)>& visit);
    const RegisterNode* walk(const std::function<bool(const RegisterNode&)>& visit) const;
    // Every node in tree order, for front ends that mirror the tree.
    std::vector<const RegisterNode*> nodes() const;

private:
    std::unique_ptr<RegisterNode> root_;
};

// Captions for the current record values.
std::string registerCaption(const MyRegisterData& r);
std::string bitFieldCaption(const MyBitFieldData& f);
std::string bitCaption(const MyBitData& b);

// The register's, bitfield's or bit's name; empty for the root and groups.
std::string_view nodeName(const RegisterNode& node);

// First register (level 2) with that address; first bitfield / single bit
// (level 3) whose name matches exactly. nullptr when there is none.
RegisterNode* findRegister(RegisterTree& tree, int address);
const RegisterNode* findRegister(const RegisterTree& tree, int address);
const RegisterNode* findBitField(const RegisterTree& tree, const std::string& name);
const RegisterNode* findBit(const RegisterTree& tree, const std::string& name);

// What a register and its children would hold for value (low 8 bits): the
// register's value rebuilt from its bitfields and bits, so bits that belong
// to no child read back as 0; one entry per child, 0 for a child without a
// bitfield or bit record.
struct SpreadValue {
    std::int32_t value = 0;
    std::vector<std::int32_t> children;
};
SpreadValue spreadRegisterValue(const RegisterNode& reg, int value);

// Spreads value (low 8 bits) over the first register of that address as
// spreadRegisterValue says, and records where it came from. 0 when the
// register exists, 1 when not.
int setRegisterValue(RegisterTree& tree, int address, int value, ValueSource source = ValueSource::User);

// The EEPROM registers (level 2) in tree order whose value was never set.
std::vector<const RegisterNode*> unsetEepromRegisters(const RegisterTree& tree);
// "name [0xAA], name [0xBB]": at most `limit` of them, then "and N more".
std::string registerListText(const std::vector<const RegisterNode*>& registers, std::size_t limit);

}  // namespace voltaris
