/*
 * Builds the register tree from an ARD description read as an INI file. The first section must be
 * [Global], giving the chip name, group count and group names; every later section is a register,
 * a single bit or a bit field, its kind and address taken from its name. A Loader, used once per
 * load, adds the sections in file order, so a bit or field section finds its register only if that
 * register's section came earlier. Problems go to the message sink as text, and the tree is pruned
 * at the end.
 */
#include "registers/Ard.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <optional>
#include <vector>

#include "base/FileSafety.h"
#include "base/IniFile.h"
#include "registers/Thresholds.h"

namespace voltaris {

namespace {

constexpr const char* kGlobal = "Global";
// Section names go into message boxes; a huge one would swamp the box.
constexpr std::size_t kShownNameLength = 60;

// Names longer than 60 characters keep their first 60 and gain "...".
std::string shownName(const std::string& name) {
    if (name.size() <= kShownNameLength) return name;
    return name.substr(0, kShownNameLength) + "...";
}

std::string withoutSpace(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool readBool(const IniFile& ini, const std::string& section, const std::string& key, const std::string& def) {
    std::string text = ini.getString(section, key, def);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only TRUE, in any case, counts as true; any other text, such as 1 or yes, is false.
    return text == "TRUE";
}

std::int32_t readInt32(const IniFile& ini, const std::string& section, const std::string& key, std::int32_t def) {
    const long v = ini.getInt(section, key, def);
    // getInt's long is clamped into the int32 range rather than wrapped.
    return static_cast<std::int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hexDigits2(int v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Prints at least two hex digits, more only as far as the value needs: 10 gives 0A, 255 gives
    // FF, 256 gives 100.
    for (int shift = 28; shift >= 0; shift -= 4)
        if ((v >> shift) != 0 || shift < 8) out += kDigits[(v >> shift) & 0xF];
    return out;
}

struct SectionName {
    enum Kind { Register, BitField, Bit } kind = Register;
    int address = 0;
    std::string addressText;  // the four characters "0x41" as written
    // d1 is the digit after Bit, d2 the one after the colon (bit fields only).
    int d1 = 0;
    int d2 = 0;
};

// Kind and position from the name alone, white space removed. An error text
// when the name cannot be converted.
std::variant<SectionName, std::string> parseSectionName(const std::string& raw) {
    const std::string name = withoutSpace(raw);
    const std::string shown = "Section [" + shownName(raw) + "]";
    SectionName out;
    // Example: "Register 0x41 Bit7:4" becomes "Register0x41Bit7:4". The 0x at index 8 gives
    // address 4*16+1 = 65, Bit gives d1 = 7 and the colon gives d2 = 4, so it is a bit field. The
    // 0x and Bit markers must be written in that case; the hex digits may be in either case.
    const auto x = name.find("0x");
    if (x == std::string::npos || x + 4 > name.size() || hexDigit(name[x + 2]) < 0 || hexDigit(name[x + 3]) < 0)
        return shown + " has no register address 0x.. -> section skipped !";
    out.addressText = name.substr(x, 4);
    out.address = hexDigit(name[x + 2]) * 16 + hexDigit(name[x + 3]);
    const auto bit = name.find("Bit");
    if (bit == std::string::npos) return out;
    // Only the one character right after Bit is read, so bit numbers run from 0 to 9.
    if (bit + 3 >= name.size() || !std::isdigit(static_cast<unsigned char>(name[bit + 3])))
        return shown + " has no bit number after \"Bit\" -> section skipped !";
    out.d1 = name[bit + 3] - '0';
    const auto colon = name.find(':');
    if (colon == std::string::npos) {
        out.kind = SectionName::Bit;
        return out;
    }
    if (colon + 1 >= name.size() || !std::isdigit(static_cast<unsigned char>(name[colon + 1])))
        return shown + " has no bit number after \":\" -> section skipped !";
    out.d2 = name[colon + 1] - '0';
    out.kind = SectionName::BitField;
    return out;
}

class Loader {
public:
    Loader(RegisterModel& model, const IniFile& ini, const MessageSink& message)
        : model_(model), ini_(ini), message_(message) {}

    void run() {
        model_.chipName = ini_.getString(kGlobal, "Chip", "No configuration found");
        RegisterNode* root = model_.tree.setRoot(model_.chipName, ImageChip);
        model_.stsVoltage = readInt32(ini_, kGlobal, "StsVoltage", 3600);
        groupCount_ = ini_.getInt(kGlobal, "RegisterGroupCount", 0);
        root_ = root;

        // The loop starts at index 1, so the first section is never read as a register, whether or
        // not it is Global; Global's keys are looked up by name wherever that section stands.
        const auto sections = ini_.sections();
        if (!sections.empty() && !equalsNoCase(withoutSpace(sections.front()), kGlobal))
            tell("Section [" + shownName(sections.front()) + "] passed over: [Global] must be the first section !");
        for (std::size_t i = 1; i < sections.size(); ++i) addSection(sections[i]);

        prune();
        root->expanded = true;
    }

private:
    void tell(const std::string& text) {
        if (message_) message_(text);
    }

    void addSection(const std::string& section) {
        // A second [Global], however it is spaced or cased, is skipped and never taken for a
        // register.
        if (equalsNoCase(withoutSpace(section), kGlobal)) {
            tell("Section [Global] is not the first section -> section skipped !");
            return;
        }
        auto parsed = parseSectionName(section);
        if (auto* error = std::get_if<std::string>(&parsed)) {
            tell(*error);
            return;
        }
        const auto& name = std::get<SectionName>(parsed);
        if (name.kind == SectionName::Register)
            addRegister(section, name);
        else
            addBitOrField(section, name);
    }

    // Group nodes are made when their first register arrives, in number
    // order: the same tree as making all of them up front and pruning the
    // empty ones, without trusting RegisterGroupCount to be small.
    RegisterNode* group(long number) {
        if (number <= 0) number = 1;
        // Group 0 or below joins group 1. A number above RegisterGroupCount has no group, so with
        // the default count of 0 every register is refused.
        if (number > groupCount_) return nullptr;
        auto it = groups_.lower_bound(number);
        if (it != groups_.end() && it->first == number) return it->second;
        // The new group goes after every existing group of smaller number: with groups 1 and 5
        // made, group 3 gets position 1.
        const auto position = static_cast<std::size_t>(std::distance(groups_.begin(), it));
        RegisterNode* node = model_.tree.insertChild(
            *root_, position, ini_.getString(kGlobal, "RegisterGroupName" + std::to_string(number), "Unknown Register"),
            ImageGroup);
        groups_.emplace_hint(it, number, node);
        return node;
    }

    void addRegister(const std::string& section, const SectionName& name) {
        const std::int32_t groupNumber = readInt32(ini_, section, "RegisterGroup", 0);
        RegisterNode* parent = group(groupNumber);
        if (!parent) {
            tell("RegisterGroup " + std::to_string(groupNumber) + " does not exist" + "-> Failed to add Register " +
                 name.addressText + " !");
            return;
        }
        MyRegisterData r;
        // The number as read, not the 1 that group() may have used instead, is stored and used for
        // the group name.
        r.groupNumber = groupNumber;
        r.groupName =
            ini_.getString(kGlobal, "RegisterGroupName" + std::to_string(groupNumber), "!! No Register Group Name !!");
        r.name = ini_.getString(section, "RegisterName", "!! No Register Name !!");
        r.address = name.address;
        r.eeprom = readBool(ini_, section, "RegisterAttributeEeprom", "False");
        r.protection = readBool(ini_, section, "RegisterAttributeProtection", "True");
        // RegisterComment1, RegisterComment2 and so on fill the comment slots in order; missing
        // ones are empty.
        for (std::size_t i = 0; i < r.comments.size(); ++i)
            r.comments[i] = ini_.getString(section, "RegisterComment" + std::to_string(i + 1), "");
        RegisterNode* node = model_.tree.addChild(*parent, registerCaption(r), ImageRegister);
        r.node = node;
        node->record = std::move(r);
    }

    std::vector<std::string> symValues(const std::string& section, int last, bool bitfield) {
        std::vector<std::string> out;
        // With SymValues not TRUE the list is empty. Otherwise each value from 0 to last that has
        // a SymValueN entry gets a line, and values left out are skipped.
        if (!readBool(ini_, section, "SymValues", "False")) return out;
        for (int n = 0; n <= last; ++n) {
            const std::string text = ini_.getString(section, "SymValue" + std::to_string(n), "UNDEFINED");
            if (text == "UNDEFINED") continue;
            // A field value 10 with text X reads "0Ah - 10d : X".
            if (bitfield)
                out.push_back(hexDigits2(n) + "h - " + std::to_string(n) + "d : " + text);
            else
                out.push_back(std::to_string(n) + " : " + text);
        }
        return out;
    }

    void addBitOrField(const std::string& section, const SectionName& name) {
        const bool bitfield = name.kind == SectionName::BitField;
        // Looked up in the tree built so far, so the register's section must come earlier in the
        // file.
        RegisterNode* reg = findRegister(model_.tree, name.address);
        if (!reg) {
            if (bitfield)
                tell("Register " + name.addressText + " does not exist" + " --> Failed to add bitfield " +
                     std::to_string(name.d1) + ":" + std::to_string(name.d2) + " !");
            else
                tell("Register " + name.addressText + " does not exist" + " --> Failed to add single bit " +
                     std::to_string(name.d1) + " !");
            return;
        }
        const bool readable = readBool(ini_, section, "Readable", "True");
        const bool writable = readBool(ini_, section, "Writable", "False");
        if (bitfield) {
            MyBitFieldData f;
            f.name = ini_.getString(section, "FieldName", "!! No Bitfield Name !!");
            f.highestBit = name.d1;
            f.size = name.d1 - name.d2 + 1;
            // For Bit7:4 the size is 4 and the weight, the field's largest value, is 15; a field
            // written with the high bit below the low one gets weight 0.
            f.weight = name.d1 < name.d2 ? 0 : (1 << f.size) - 1;
            f.readable = readable;
            f.writable = writable;
            f.hasSymValues = readBool(ini_, section, "SymValues", "False");
            f.symValues = symValues(section, f.weight, true);
            RegisterNode* node = model_.tree.addChild(*reg, bitFieldCaption(f), ImageBitField);
            node->record = std::move(f);
        } else {
            MyBitData b;
            b.name = ini_.getString(section, "BitName", "!! No Bit Name !!");
            // The bit's mask: Bit3 gives 8. Its symbolic values are those for 0 and 1.
            b.weight = 1 << name.d1;
            b.readable = readable;
            b.writable = writable;
            b.hasSymValues = readBool(ini_, section, "SymValues", "False");
            b.symValues = symValues(section, 1, false);
            RegisterNode* node = model_.tree.addChild(*reg, bitCaption(b), ImageBitClear);
            node->record = std::move(b);
        }
    }

    void prune() {
        std::vector<RegisterNode*> doomed;
        // Nodes are collected during each walk and removed after it, so the tree does not change
        // under the walk. The first walk takes every level-2 node holding register data whose
        // EEPROM attribute is false; the second takes every level-1 node left without children.
        model_.tree.walk([&doomed](RegisterNode& n) {
            const auto* r = n.registerData();
            if (n.level == 2 && r && !r->eeprom) doomed.push_back(&n);
            return false;
        });
        for (auto* n : doomed) model_.tree.remove(n);
        doomed.clear();
        model_.tree.walk([&doomed](RegisterNode& n) {
            if (n.level == 1 && n.children.empty()) doomed.push_back(&n);
            return false;
        });
        for (auto* n : doomed) model_.tree.remove(n);
    }

    RegisterModel& model_;
    const IniFile& ini_;
    const MessageSink& message_;
    RegisterNode* root_ = nullptr;
    long groupCount_ = 0;
    std::map<long, RegisterNode*> groups_;
};

void startLoad(RegisterModel& model) {
    // Clears the tree and the threshold levels, so every load, including one that fails, starts
    // empty.
    model.tree.clear();
    resetThresholdLevels(model.thresholdLevels);
}

}  // namespace

std::string ardFileName(std::uint8_t hardwareType) {
    // Only these two hardware types have a description; any other gets the empty name.
    if (hardwareType == 'U') return "QVKIT6200.ard";
    if (hardwareType == 'e') return "QVKIT6202.ard";
    return "";
}

void loadArd(RegisterModel& model, const IniFile& ini, const MessageSink& message) {
    startLoad(model);
    // Its two parts would be merged into one, the later values winning.
    if (const auto repeated = ini.repeatedSection(); repeated && message)
        message("Section [" + *repeated + "] appears twice: its entries are read as one section !");
    // The Loader lives only for this call, holding references to the model, the ini and the
    // message sink.
    Loader(model, ini, message).run();
}

void loadArdText(RegisterModel& model, const std::string& text, const MessageSink& message) {
    IniFile ini;
    // Text the parser rejects is replaced by an empty INI, giving the tree of a file without keys.
    if (!ini.loadFromString(text)) ini.loadFromString("");
    loadArd(model, ini, message);
}

void loadArdFile(RegisterModel& model, const std::filesystem::path& path, const MessageSink& message) {
    // An empty path, as rebuildRegisterTree passes when no directory is given, still clears the
    // model and reports the file not found.
    if (path.empty()) {
        startLoad(model);
        if (message) message("ARD-File not found !");
        return;
    }
    IniFile ini;
    // A description that cannot be read is said so, and the tree is the
    // empty one of a file without keys.
    if (const InputFile file = readInputFile(path); file.text)
        ini.loadFromString(*file.text);
    else if (message)
        message(cannotReadText(path, file.reason));
    loadArd(model, ini, message);
}

void rebuildRegisterTree(RegisterModel& model, std::uint8_t hardwareType, const std::filesystem::path& directory,
                         const MessageSink& message) {
    const std::string file = ardFileName(hardwareType);
    if (!file.empty()) {
        loadArdFile(model, directory.empty() ? directory : directory / file, message);
        return;
    }
    // An unknown hardware type leaves only a root saying no configuration was found.
    model.tree.clear();
    model.tree.setRoot("No configuration found", ImageChip);
}

}  // namespace voltaris
