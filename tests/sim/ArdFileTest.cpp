// The register description files in data/ describe exactly the register map
// the simulated kit of the same type implements. The files are read the way
// the program's load reads them: [Global] first, then the kind and position of
// every other section from its name alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "base/IniFile.h"
#include "sim/RegisterMap.h"

namespace voltaris::sim::test {
namespace {

// The defaulted ordering compares name first, so sorted fields come out by name and not by bit
// position.
struct Field {
    std::string name;
    int highest, lowest;  // equal for a single bit
    bool singleBit;
    auto operator<=>(const Field&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Field& f) {
        return os << f.name << (f.singleBit ? " bit " : " bits ") << f.highest << ':' << f.lowest;
    }
};

struct Register {
    int address = 0;
    std::string name, group;
    bool eeprom = false;
    // Sorted before comparing, so file order and map order do not matter.
    std::vector<Field> fields;  // sorted
    bool operator==(const Register&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Register& r) {
        os << r.name << " @" << r.address << " [" << r.group << (r.eeprom ? ", EEPROM]" : ", status]");
        for (const Field& f : r.fields) os << "\n  " << f;
        return os;
    }
};

struct Ard {
    std::vector<std::string> groups;
    std::vector<Register> registers;  // sorted by address
    // Every finding is collected here instead of failing at once, so one run reports them all.
    std::vector<std::string> problems;
};

// Upper-cases a copy, so "true", "True" and "TRUE" all count; empty or any other text is false.
bool isTrue(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text == "TRUE";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads exactly one decimal digit, or -1 when the position is past the end or holds no digit.
int digitAfter(const std::string& s, std::size_t at) {
    return at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])) ? s[at] - '0' : -1;
}

// SymValue keys the load never reads, or reads although SymValues is off,
// hold text nobody sees.
void checkSymValues(const IniFile& ini, const std::string& section, int weight, Ard& ard) {
    const bool on = isTrue(ini.getString(section, "SymValues", "False"));
    int defined = 0;
    for (const std::string& key : ini.keys(section)) {
        // Skips keys that do not start with "SymValue", and skips the SymValues switch itself,
        // which shares that prefix.
        if (key.rfind("SymValue", 0) != 0 || key == "SymValues") continue;
        // The number after the eight letters of "SymValue".
        const int n = std::stoi(key.substr(8));
        // Weight is the highest value the field can hold: 1 for a single bit, 15 for Bit7:4. Any
        // numbered key is flagged when the switch is off, and so is any key above the weight when
        // it is on.
        if (!on || n > weight) ard.problems.push_back(section + ": " + key + " is never shown");
        ++defined;
    }
    // A switched-on section with no values at all is also a problem.
    if (on && defined == 0) ard.problems.push_back(section + ": SymValues without any value");
}

Ard readArd(const std::filesystem::path& path) {
    Ard ard;
    IniFile ini;
    if (!ini.load(path)) {
        ard.problems.push_back("cannot read " + path.string());
        return ard;
    }
    const std::vector<std::string> sections = ini.sections();
    // Stops early, because every later section is read against the group count and names taken
    // from [Global].
    if (sections.empty() || sections[0] != "Global") {
        ard.problems.push_back("[Global] is not the first section");
        return ard;
    }
    const long groupCount = ini.getInt("Global", "RegisterGroupCount", 0);
    // Group names are numbered from 1; a missing name reads as "Unknown Register".
    for (long n = 1; n <= groupCount; ++n)
        ard.groups.push_back(ini.getString("Global", "RegisterGroupName" + std::to_string(n), "Unknown Register"));

    for (std::size_t i = 1; i < sections.size(); ++i) {
        const std::string& section = sections[i];
        std::string name = section;
        // Spaces are dropped, so "0x41 Bit7:4" is searched as "0x41Bit7:4".
        std::erase_if(name, [](unsigned char c) { return std::isspace(c); });
        const std::size_t at = name.find("0x");
        // Exactly two hex digits must follow "0x"; further digits are ignored, so addresses stay
        // within 0..255.
        if (at == std::string::npos || at + 4 > name.size() || hexDigit(name[at + 2]) < 0 ||
            hexDigit(name[at + 3]) < 0) {
            ard.problems.push_back("[" + section + "]: no address");
            continue;
        }
        // For example "0x4A" gives 4×16 + 10 = 74.
        const int address = hexDigit(name[at + 2]) * 16 + hexDigit(name[at + 3]);
        const std::size_t bit = name.find("Bit");
        if (bit == std::string::npos) {
            const long group = ini.getInt(section, "RegisterGroup", 0);
            // A bad group is reported, but the register is still added, with an empty group name.
            if (group < 1 || group > groupCount) ard.problems.push_back("[" + section + "]: no such group");
            if (ini.getString(section, "RegisterComment1", "").empty())
                ard.problems.push_back("[" + section + "]: no description");
            ard.registers.push_back({address,
                                     ini.getString(section, "RegisterName", "!! No Register Name !!"),
                                     ini.getString("Global", "RegisterGroupName" + std::to_string(group), ""),
                                     isTrue(ini.getString(section, "RegisterAttributeEeprom", "False")),
                                     {}});
            continue;
        }
        // The load hangs fields under the first register of their address met so far.
        const auto owner = std::find_if(ard.registers.begin(), ard.registers.end(),
                                        [&](const Register& r) { return r.address == address; });
        // The digit right after the three letters of "Bit" is the highest bit.
        const int highest = digitAfter(name, bit + 3);
        const std::size_t colon = name.find(':');
        // Without a colon the section names one bit, so lowest equals highest.
        const int lowest = colon == std::string::npos ? highest : digitAfter(name, colon + 1);
        // A field ahead of its register, an unreadable bit number or a reversed range such as
        // Bit2:5 is dropped and reported.
        if (owner == ard.registers.end() || highest < 0 || lowest < 0 || lowest > highest) {
            ard.problems.push_back("[" + section + "]: would be refused by the load");
            continue;
        }
        const bool singleBit = colon == std::string::npos;
        owner->fields.push_back(
            {ini.getString(section, singleBit ? "BitName" : "FieldName", "!! No Name !!"), highest, lowest, singleBit});
        checkSymValues(ini, section, singleBit ? 1 : (1 << (highest - lowest + 1)) - 1, ard);
    }
    for (Register& r : ard.registers) std::sort(r.fields.begin(), r.fields.end());
    // Stable, so two sections with the same address keep their file order when compared with the
    // map.
    std::stable_sort(ard.registers.begin(), ard.registers.end(),
                     [](const Register& a, const Register& b) { return a.address < b.address; });
    return ard;
}

// Builds the same Register shape from the simulated kit's map, so both sides compare with the
// defaulted ==.
std::vector<Register> fromMap(KitType kit) {
    std::vector<Register> out;
    for (const RegisterInfo& r : registerMap(kit)) {
        Register reg{r.address, std::string(r.name), std::string(r.group), r.kind == RegisterKind::Eeprom, {}};
        for (const BitField& f : r.fields) reg.fields.push_back({std::string(f.name), f.msb(), f.lsb, f.singleBit()});
        std::sort(reg.fields.begin(), reg.fields.end());
        out.push_back(std::move(reg));
    }
    // Sorted by address to line up with readArd's sorted list.
    std::sort(out.begin(), out.end(), [](const Register& a, const Register& b) { return a.address < b.address; });
    return out;
}

struct ArdCase {
    KitType kit;
    const char* file;
    friend void PrintTo(const ArdCase& c, std::ostream* os) { *os << c.file; }
};

class ArdFileTest : public ::testing::TestWithParam<ArdCase> {
protected:
    std::filesystem::path path() const { return std::filesystem::path(VOLTARIS_DATA_DIR) / GetParam().file; }
};

INSTANTIATE_TEST_SUITE_P(Kits, ArdFileTest,
                         ::testing::Values(ArdCase{KitType::Qvkit6200, "QVKIT6200.ard"},
                                           ArdCase{KitType::Qvkit6202, "QVKIT6202.ard"}),
                         [](const auto& test) { return std::string(test.param.file).substr(0, 9); });

TEST_P(ArdFileTest, DescribesExactlyTheKitsRegisterMap) {
    const Ard ard = readArd(path());
    // Compared with an empty vector, so a failure prints every problem found.
    EXPECT_EQ(ard.problems, std::vector<std::string>{});
    EXPECT_EQ(ard.groups, std::vector<std::string>(group::kAll.begin(), group::kAll.end()));

    const std::vector<Register> expected = fromMap(GetParam().kit);
    // Sizes are asserted first so the element loop cannot index past either list; each mismatch
    // prints the whole Register.
    ASSERT_EQ(ard.registers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ard.registers[i], expected[i]);
}

TEST_P(ArdFileTest, GlobalSectionAndPlainAsciiWithLfLineEnds) {
    IniFile ini;
    ASSERT_TRUE(ini.load(path()));
    EXPECT_FALSE(ini.getString("Global", "Chip", "").empty());
    EXPECT_EQ(ini.getInt("Global", "StsVoltage", 0), 3600);

    // Read in binary so a carriage return stays visible and is not translated away.
    std::ifstream in(path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
    // Only line feeds and printable ASCII from 0x20 to 0x7E are allowed; tabs fail.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    }));
    // Safe to read back() because empty content was asserted out above.
    EXPECT_EQ(bytes.back(), '\n');
}

// The reader above must see what the program's load would drop or hide.
TEST(ArdReader, FlagsSectionsTheLoadRefusesAndHiddenSymbols) {
    const auto path = std::filesystem::temp_directory_path() / "voltaris-ard-reader-test.ard";
    // [0x41 Bit7:4] comes before its register, so it must be refused; Bit1:0 has weight 3, so
    // SymValue4 is hidden; Bit2 has no SymValues switch, so its SymValue1 is hidden.
    std::ofstream(path) << "[Global]\nRegisterGroupCount=1\nRegisterGroupName1=G\n"
                           "[0x41 Bit7:4]\nFieldName=early\n"
                           "[0x41]\nRegisterName=r\nRegisterGroup=1\nRegisterComment1=c\n"
                           "[0x41 Bit1:0]\nFieldName=f\nSymValues=True\nSymValue3=x\nSymValue4=never\n"
                           "[0x41 Bit2]\nBitName=b\nSymValue1=hidden\n";
    const Ard ard = readArd(path);
    // Removed before the checks so a failing assertion does not leave the file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(ard.problems, (std::vector<std::string>{"[0x41 Bit7:4]: would be refused by the load",
                                                      "0x41 Bit1:0: SymValue4 is never shown",
                                                      "0x41 Bit2: SymValue1 is never shown"}));
    ASSERT_EQ(ard.registers.size(), 1u);
    // "b" sorts before "f" by name although its section comes later, and the refused "early" field
    // is absent.
    EXPECT_EQ(ard.registers[0].fields, (std::vector<Field>{{"b", 2, 2, true}, {"f", 1, 0, false}}));
}

}  // namespace
}  // namespace voltaris::sim::test
