/*
 * Describes each kit's chip registers as compile-time tables and answers look-ups on them. Both
 * kits share the seven status entries and differ only in where their EEPROM registers sit and how
 * some are laid out. Look-ups scan a kit's table for a name or address, and an unknown name throws
 * std::invalid_argument. ModelSettings turns each setting the board model uses into a FieldRef
 * (address plus bitfield) per kit, so one RegisterFile can be read the same way on either kit. The
 * reg and field namespaces fix the status addresses and bits once, from the shared status table.
 */
#pragma once
// The QV6200's register maps as the simulated chip implements them, one table
// per kit: the QVKIT6200 carries the original die, the QVKIT6202 a later one
// whose option bytes sit at 0x44/0x46 and whose lux and I2C bytes moved up.
// The power-up image, the model's register look-ups, sim/REGISTERS.md and the
// register description files in data/ all follow these tables.
// Names are the keys; a misspelt name in a constant below fails to compile.
// A field one bit wide is a single bit of the register (BitName in the
// description file); a wider one is a bitfield (FieldName).
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace voltaris::sim {

// Selects the table; registerMap and modelSettingsOf treat any value other than Qvkit6200 as
// Qvkit6202.
enum class KitType { Qvkit6200, Qvkit6202 };

// Sizes RegisterFile so every address 0x00..0x7F can be indexed; the highest address either table
// uses is 0x59, so defaultRegisterFile never indexes out of range.
inline constexpr std::uint8_t kRegisterCount = 0x80;
inline constexpr std::uint8_t kStatusFirst = 0x1D;
inline constexpr std::uint8_t kStatusLast = 0x23;
// 0x23 - 0x1D + 1 = 7, the number of entries in kStatusRegisters and the length of
// BoardStatus::registers.
inline constexpr std::size_t kStatusCount = kStatusLast - kStatusFirst + 1;
// The EEPROM range 0x40..0x7F includes the QVKIT6202's moved registers at 0x52 and 0x59.
inline constexpr std::uint8_t kEepromFirst = 0x40;
inline constexpr std::uint8_t kEepromLast = 0x7F;

using RegisterFile = std::array<std::uint8_t, kRegisterCount>;

// Threshold and result codes: volts = (code + 1) * 0.073.
inline constexpr double kThresholdStep = 0.073;

// Status entries are written out in full, while every EEPROM entry goes through detail::eeprom,
// which always sets Eeprom.
enum class RegisterKind { Status, Eeprom };

// A run of `width` bits starting at bit `lsb` of one register byte; lsb + width must stay within 8
// for mask() to fit the byte.
struct BitField {
    std::string_view name;
    std::uint8_t lsb;
    std::uint8_t width;

    // Highest bit of the field, e.g. v_hrv_min (lsb 0, width 5) gives 4.
    constexpr std::uint8_t msb() const { return static_cast<std::uint8_t>(lsb + width - 1); }
    constexpr bool singleBit() const { return width == 1; }
    // Shifted in unsigned int, so width 8 gives 0xFF without overflow before the cast; e.g.
    // lux_range on the QVKIT6202 (lsb 4, width 2) gives 0x30.
    constexpr std::uint8_t mask() const { return static_cast<std::uint8_t>(((1u << width) - 1u) << lsb); }
    // Example with that field: get(0x16) = (0x16 & 0x30) >> 4 = 1, and the low nibble left over is
    // 6.
    constexpr std::uint8_t get(std::uint8_t reg) const { return static_cast<std::uint8_t>((reg & mask()) >> lsb); }
    // Returns only the field's bits, and value bits beyond the width are dropped (v_hrv_min
    // put(0x25) = 0x05); a writer must clear mask() in the register and OR this in.
    constexpr std::uint8_t put(std::uint8_t value) const { return static_cast<std::uint8_t>((value << lsb) & mask()); }
};

// One row of a kit's table, which look-ups match by name or address.
struct RegisterInfo {
    std::uint8_t address = 0;
    std::string_view name;
    RegisterKind kind = RegisterKind::Status;
    // One of the group:: names, which decides where the register is listed.
    std::string_view group;
    std::uint8_t defaultValue = 0;
    std::string_view brief;
    std::span<const BitField> fields;  // empty: the whole byte is one result (status registers only)
};

// Register groups, in the order the description files number them.
namespace group {
// Group labels; their text is what the rows carry, so the rows and kAll must use these constants.
inline constexpr std::string_view kHarvester = "Harvester";
inline constexpr std::string_view kStorage = "Storage thresholds";
inline constexpr std::string_view kApplication = "Application output";
inline constexpr std::string_view kLdos = "LDOs";
inline constexpr std::string_view kOptions = "Options";
inline constexpr std::string_view kLuxMeter = "Lux meter";
inline constexpr std::string_view kInterface = "Interface";
inline constexpr std::string_view kStatus = "Status";
// Fixes the order the description files number the groups in, with Status last.
inline constexpr std::array<std::string_view, 8> kAll{kHarvester, kStorage,  kApplication, kLdos,
                                                      kOptions,   kLuxMeter, kInterface,   kStatus};
}  // namespace group

namespace detail {
// Only bits 0..2 of reg_chg_status are named; the upper five bits have no field.
inline constexpr std::array<BitField, 3> kChgStatusFields{{
    {"dcdc_on", 0, 1},
    {"apl_on", 1, 1},
    {"ulp_on", 2, 1},
}};
// All eight bits of reg_status are named, one flag each.
inline constexpr std::array<BitField, 8> kStatusFields{{
    {"lts_protect", 0, 1},
    {"usb_on", 1, 1},
    {"sw_lts_sts", 2, 1},
    {"sw_vdcdc_lts_nsts", 3, 1},
    {"bat_low", 4, 1},
    {"hrv_low", 5, 1},
    {"hrv_lux_busy", 6, 1},
    {"eeprom_data_busy", 7, 1},
}};
// Six STS comparator bits in pairs (lo, hi) for each threshold, then the two LTS minimum bits at
// the top.
inline constexpr std::array<BitField, 8> kVldStatusFields{{
    {"sts_bat_min_lo", 0, 1},
    {"sts_bat_min_hi", 1, 1},
    {"sts_apl_max_lo", 2, 1},
    {"sts_apl_max_hi", 3, 1},
    {"sts_bat_max_lo", 4, 1},
    {"sts_bat_max_hi", 5, 1},
    {"lts_bat_min_lo", 6, 1},
    {"lts_bat_min_hi", 7, 1},
}};

// Both dies report the same status bytes.
inline constexpr std::array<RegisterInfo, kStatusCount> kStatusRegisters{{
    {0x1D,
     "reg_lux_meter_result",
     RegisterKind::Status,
     group::kStatus,
     0x00,
     "Light on the harvester, 4 << lux_range lux per count",
     {}},
    {0x1E, "reg_v_hrv_result", RegisterKind::Status, group::kStatus, 0x00, "VHRV, (code + 1) * 0.073 V", {}},
    {0x1F, "reg_v_sts_result", RegisterKind::Status, group::kStatus, 0x00, "VSTS, (code + 1) * 0.073 V", {}},
    {0x20, "reg_v_lts_result", RegisterKind::Status, group::kStatus, 0x00, "LTS pin, (code + 1) * 0.073 V", {}},
    {0x21, "reg_chg_status", RegisterKind::Status, group::kStatus, 0x00, "Converter and output states",
     kChgStatusFields},
    {0x22, "reg_status", RegisterKind::Status, group::kStatus, 0x00, "Switch and alarm states", kStatusFields},
    {0x23, "reg_vld_status", RegisterKind::Status, group::kStatus, 0x00, "Comparators: 1 = node above the level",
     kVldStatusFields},
}};

// Thresholds are whole bytes, so the chart's (value + 1) * 0.073 V of the
// register is the field's level too.
inline constexpr std::array<BitField, 1> kVBatMaxHi{{{"v_bat_max_hi", 0, 8}}};
// Each of these thresholds spans the whole byte, so get() returns the register unchanged and
// thresholdVolts applies directly.
inline constexpr std::array<BitField, 1> kVBatMaxLo{{{"v_bat_max_lo", 0, 8}}};
inline constexpr std::array<BitField, 1> kVAplMaxHi{{{"v_apl_max_hi", 0, 8}}};
inline constexpr std::array<BitField, 1> kVAplMaxLo{{{"v_apl_max_lo", 0, 8}}};
inline constexpr std::array<BitField, 1> kVBatMinHiCon{{{"v_bat_min_hi_con", 0, 8}}};
inline constexpr std::array<BitField, 1> kVBatMinHiDis{{{"v_bat_min_hi_dis", 0, 8}}};
inline constexpr std::array<BitField, 1> kVBatMinLo{{{"v_bat_min_lo", 0, 8}}};
// Only bits 0..4 count, so set upper bits of register 0x49 do not change the level read through
// this field.
inline constexpr std::array<BitField, 1> kVHrvMin{{{"v_hrv_min", 0, 5}}};  // 2.336 V at most
// Default 0x6C decodes as ulp_ldo_vout 4 → (4+1)*0.073 = 0.365 V, hp_ldo_vout 1 → 1.8 V, both
// enables 1, bit 7 clear.
inline constexpr std::array<BitField, 4> kLdoCfg{{
    {"ulp_ldo_vout", 0, 3},  // (value + 1) * 0.073 V
    {"hp_ldo_vout", 3, 2},   // 1.2 / 1.8 / 2.5 / 3.3 V
    {"hp_ldo_en", 5, 1},
    {"ulp_ldo_en", 6, 1},
}};
// Code 0..3 maps to 60..90 %; the default 0x02 gives 80 %.
inline constexpr std::array<BitField, 1> kMpptCfg{{
    {"mppt_ratio", 0, 2},  // harvester held at 60 / 70 / 80 / 90 % of its open-circuit voltage
}};

// QVKIT6200 only.
inline constexpr std::array<BitField, 2> kStorCfg6200{{
    {"lts_chg_en", 0, 1},     // surplus goes on into the LTS once the STS is full
    {"lts_backup_en", 1, 1},  // the LTS tops the STS up when it runs low
}};
// The default 0x01 gives 4 << 1 = 8 lux per count.
inline constexpr std::array<BitField, 1> kLuxCfg6200{{
    {"lux_range", 0, 2},  // one count of reg_lux_meter_result is 4 << lux_range lux
}};
// Seven-bit address; the default 0x0E uses bits 0..6 only.
inline constexpr std::array<BitField, 1> kI2cCfg6200{{{"i2c_addr", 0, 7}}};
// The default 0x03 gives level code 3 → 2^(3-2) = 2 uW, with hrv_check_vld 0, so power is judged
// as well.
inline constexpr std::array<BitField, 2> kHrvCheck6200{{
    {"v_hrv_check_lvl", 0, 3},  // 2^(code - 2) uW at VDD_HRV = 0.5 V
    {"hrv_check_vld", 3, 1},    // 1: judge the harvester by its voltage only
}};
// The default 0x00 leaves all three options off.
inline constexpr std::array<BitField, 3> kOptions6200{{
    {"no_bat_protect", 0, 1},
    {"dis_vsup_hrv_low", 1, 1},
    {"sleep_vsup", 2, 1},
}};

// QVKIT6202 only: its unused bits must keep the values the die was trimmed with.
inline constexpr std::array<BitField, 4> kOptions6202{{
    {"no_bat_protect", 0, 1},
    {"dis_vsup_hrv_low", 1, 1},
    {"sleep_vsup", 2, 1},
    {"unused_0x44b6", 6, 1},
}};
// lts_backup_en moved from bit 1 to bit 3; the default 0x09 sets bits 0 and 3, the same two
// enables as the QVKIT6200's 0x03.
inline constexpr std::array<BitField, 4> kStorCfg6202{{
    {"lts_chg_en", 0, 1},
    {"unused_0x46b1", 1, 1},
    {"unused_0x46b2", 2, 1},
    {"lts_backup_en", 3, 1},
}};
// The default 0x16 keeps the low nibble at 6 and gives lux_range 1, so also 8 lux per count.
inline constexpr std::array<BitField, 2> kLuxCfg6202{{
    {"unused_0x52f30", 0, 4},  // must read 6
    {"lux_range", 4, 2},
}};
// The default 0x0E leaves bit 7 clear.
inline constexpr std::array<BitField, 2> kI2cCfg6202{{
    {"i2c_addr", 0, 7},
    {"unused_0x59b7", 7, 1},
}};

// Builds a kit's full table with the seven status rows first and the EEPROM rows after them, so
// the sizes are 22 for the QVKIT6200 and 21 for the QVKIT6202.
template <std::size_t N>
constexpr std::array<RegisterInfo, kStatusCount + N> withStatus(const std::array<RegisterInfo, N>& eeprom) {
    // Value-initialised first because the array is then filled slot by slot, which constexpr
    // evaluation requires.
    std::array<RegisterInfo, kStatusCount + N> all{};
    for (std::size_t i = 0; i < kStatusCount; ++i) all[i] = kStatusRegisters[i];
    for (std::size_t i = 0; i < N; ++i) all[kStatusCount + i] = eeprom[i];
    return all;
}

// Lets the kit tables list EEPROM rows without repeating RegisterKind::Eeprom.
constexpr RegisterInfo eeprom(std::uint8_t address, std::string_view name, std::string_view grp,
                              std::uint8_t defaultValue, std::string_view brief, std::span<const BitField> fields) {
    return {address, name, RegisterKind::Eeprom, grp, defaultValue, brief, fields};
}
}  // namespace detail

// Defaults pass the rule check of both kits: thresholds for a 3.6-4.1 V
// storage, top to bottom 4.088 > 3.942 > 3.577 > 3.504 > 3.358 > 2.993 > 2.409 V;
// HRV LOW below 0.146 V; harvester power check at 2 uW; no option that cuts
// VSUP off or drops the battery protection.
inline constexpr auto kRegisterMap6200 = detail::withStatus(std::array<RegisterInfo, 15>{{
    detail::eeprom(0x40, "reg_v_bat_max_hi", group::kStorage, 55, "Charging stops above", detail::kVBatMaxHi),
    detail::eeprom(0x41, "reg_v_bat_max_lo", group::kStorage, 53, "Charging resumes below", detail::kVBatMaxLo),
    detail::eeprom(0x42, "reg_v_apl_max_hi", group::kApplication, 48, "LTS stops topping up the STS above",
                   detail::kVAplMaxHi),
    detail::eeprom(0x43, "reg_v_apl_max_lo", group::kApplication, 47, "LTS starts topping up the STS below",
                   detail::kVAplMaxLo),
    detail::eeprom(0x44, "reg_v_bat_min_hi_con", group::kStorage, 45, "Storage (re)connects above",
                   detail::kVBatMinHiCon),
    detail::eeprom(0x45, "reg_v_bat_min_hi_dis", group::kStorage, 40, "Storage disconnects below",
                   detail::kVBatMinHiDis),
    detail::eeprom(0x46, "reg_v_bat_min_lo", group::kStorage, 32, "Chip keeps its ULP output above",
                   detail::kVBatMinLo),
    detail::eeprom(0x47, "reg_ldo_cfg", group::kLdos, 0x6C, "ULP 0.365 V and HP 1.8 V outputs on", detail::kLdoCfg),
    detail::eeprom(0x48, "reg_mppt_cfg", group::kHarvester, 0x02, "Operating point of the harvester", detail::kMpptCfg),
    detail::eeprom(0x49, "reg_v_hrv_min", group::kHarvester, 0x01, "Harvester too weak below (HRV LOW)",
                   detail::kVHrvMin),
    detail::eeprom(0x4A, "reg_stor_cfg", group::kOptions, 0x03, "Use of the LTS", detail::kStorCfg6200),
    detail::eeprom(0x4B, "reg_lux_cfg", group::kLuxMeter, 0x01, "Lux meter scale", detail::kLuxCfg6200),
    detail::eeprom(0x4C, "reg_i2c_cfg", group::kInterface, 0x0E, "I2C target address", detail::kI2cCfg6200),
    detail::eeprom(0x4D, "reg_hrv_check", group::kHarvester, 0x03, "How the chip judges the harvester",
                   detail::kHrvCheck6200),
    detail::eeprom(0x4E, "reg_options", group::kOptions, 0x00, "Battery protection and VSUP", detail::kOptions6200),
}});

// Register names and field names match the QVKIT6200's wherever both kits have the register, so
// name look-ups find them at their new addresses; this kit has no reg_hrv_check.
inline constexpr auto kRegisterMap6202 = detail::withStatus(std::array<RegisterInfo, 14>{{
    detail::eeprom(0x40, "reg_v_bat_max_hi", group::kStorage, 55, "Charging stops above", detail::kVBatMaxHi),
    detail::eeprom(0x41, "reg_v_bat_max_lo", group::kStorage, 53, "Charging resumes below", detail::kVBatMaxLo),
    detail::eeprom(0x42, "reg_v_apl_max_hi", group::kApplication, 48, "LTS stops topping up the STS above",
                   detail::kVAplMaxHi),
    detail::eeprom(0x43, "reg_v_apl_max_lo", group::kApplication, 47, "LTS starts topping up the STS below",
                   detail::kVAplMaxLo),
    detail::eeprom(0x44, "reg_options", group::kOptions, 0x00, "Battery protection and VSUP", detail::kOptions6202),
    detail::eeprom(0x45, "reg_v_bat_min_hi_dis", group::kStorage, 40, "Storage disconnects below",
                   detail::kVBatMinHiDis),
    detail::eeprom(0x46, "reg_stor_cfg", group::kOptions, 0x09, "Use of the LTS", detail::kStorCfg6202),
    detail::eeprom(0x47, "reg_ldo_cfg", group::kLdos, 0x6C, "ULP 0.365 V and HP 1.8 V outputs on", detail::kLdoCfg),
    detail::eeprom(0x48, "reg_mppt_cfg", group::kHarvester, 0x02, "Operating point of the harvester", detail::kMpptCfg),
    detail::eeprom(0x49, "reg_v_hrv_min", group::kHarvester, 0x01, "Harvester too weak below (HRV LOW)",
                   detail::kVHrvMin),
    detail::eeprom(0x4A, "reg_v_bat_min_hi_con", group::kStorage, 45, "Storage (re)connects above",
                   detail::kVBatMinHiCon),
    detail::eeprom(0x4B, "reg_v_bat_min_lo", group::kStorage, 32, "Chip keeps its ULP output above",
                   detail::kVBatMinLo),
    detail::eeprom(0x52, "reg_lux_cfg", group::kLuxMeter, 0x16, "Lux meter scale", detail::kLuxCfg6202),
    detail::eeprom(0x59, "reg_i2c_cfg", group::kInterface, 0x0E, "I2C target address", detail::kI2cCfg6202),
}});

// The span covers the status rows too, so every look-up below also finds 0x1D..0x23.
constexpr std::span<const RegisterInfo> registerMap(KitType kit) {
    if (kit == KitType::Qvkit6200) return kRegisterMap6200;
    return kRegisterMap6202;
}

// Linear scan that returns the first row whose name matches; when constant-evaluated, reaching the
// throw stops compilation, and at run time it throws std::invalid_argument.
constexpr const RegisterInfo& registerNamed(KitType kit, std::string_view name) {
    for (const RegisterInfo& r : registerMap(kit))
        if (r.name == name) return r;
    throw std::invalid_argument("no such register");
}

// The register at `address`, or nullptr for addresses the chip does not implement.
constexpr const RegisterInfo* registerAt(KitType kit, std::uint8_t address) {
    for (const RegisterInfo& r : registerMap(kit))
        if (r.address == address) return &r;
    return nullptr;
}

// Throws when the register exists but lacks the field, including any field asked of a status
// result register, whose field span is empty.
constexpr BitField fieldNamed(KitType kit, std::string_view reg, std::string_view field) {
    for (const BitField& f : registerNamed(kit, reg).fields)
        if (f.name == field) return f;
    throw std::invalid_argument("no such field");
}

// Resolves through registerNamed, so it throws on the same unknown names.
constexpr std::uint8_t addressOf(KitType kit, std::string_view name) { return registerNamed(kit, name).address; }

// Starts from all zeros, so status registers and unimplemented addresses read 0; only table rows
// get their defaults, e.g. 0x52 = 0x16 on the QVKIT6202.
constexpr RegisterFile defaultRegisterFile(KitType kit) {
    RegisterFile file{};
    for (const RegisterInfo& r : registerMap(kit)) file[r.address] = r.defaultValue;
    return file;
}

// Computed in int before scaling, so code 255 gives 256 * 0.073 = 18.688 V without wrapping; code
// 55 gives 4.088 V.
constexpr double thresholdVolts(std::uint8_t code) { return (code + 1) * kThresholdStep; }

// A field together with the register that holds it.
struct FieldRef {
    // Address of the holding register in the kit it was resolved for; a FieldRef from one kit
    // cannot be used with the other kit's RegisterFile.
    std::uint8_t address;
    BitField field;
    // Reads that one byte and extracts the field, e.g. mppt_ratio from r[0x48].
    constexpr std::uint8_t get(const RegisterFile& r) const { return field.get(r[address]); }
};

// Resolves the register and the field by name, so it throws if either is missing from the kit.
constexpr FieldRef fieldRef(KitType kit, std::string_view reg, std::string_view field) {
    return {addressOf(kit, reg), fieldNamed(kit, reg, field)};
}

// The EEPROM settings the board model acts on, wherever the kit keeps them.
struct ModelSettings {
    // Threshold settings, read as whole bytes through thresholdVolts.
    FieldRef vBatMaxHi, vBatMaxLo, vAplMaxHi, vAplMaxLo, vBatMinHiCon, vBatMinHiDis, vBatMinLo, vHrvMin;
    // Output, harvester, storage, lux and interface settings; each FieldRef already points at the
    // kit-specific address and bit position.
    FieldRef ulpLdoVout, hpLdoVout, hpLdoEn, ulpLdoEn, mpptRatio, ltsChgEn, ltsBackupEn, luxRange, i2cAddr;
};

// Every name here must exist on both kits, which is why only registers present on both are listed;
// designated initializers follow declaration order, as the language requires.
constexpr ModelSettings modelSettings(KitType kit) {
    return {
        .vBatMaxHi = fieldRef(kit, "reg_v_bat_max_hi", "v_bat_max_hi"),
        .vBatMaxLo = fieldRef(kit, "reg_v_bat_max_lo", "v_bat_max_lo"),
        .vAplMaxHi = fieldRef(kit, "reg_v_apl_max_hi", "v_apl_max_hi"),
        .vAplMaxLo = fieldRef(kit, "reg_v_apl_max_lo", "v_apl_max_lo"),
        .vBatMinHiCon = fieldRef(kit, "reg_v_bat_min_hi_con", "v_bat_min_hi_con"),
        .vBatMinHiDis = fieldRef(kit, "reg_v_bat_min_hi_dis", "v_bat_min_hi_dis"),
        .vBatMinLo = fieldRef(kit, "reg_v_bat_min_lo", "v_bat_min_lo"),
        .vHrvMin = fieldRef(kit, "reg_v_hrv_min", "v_hrv_min"),
        .ulpLdoVout = fieldRef(kit, "reg_ldo_cfg", "ulp_ldo_vout"),
        .hpLdoVout = fieldRef(kit, "reg_ldo_cfg", "hp_ldo_vout"),
        .hpLdoEn = fieldRef(kit, "reg_ldo_cfg", "hp_ldo_en"),
        .ulpLdoEn = fieldRef(kit, "reg_ldo_cfg", "ulp_ldo_en"),
        .mpptRatio = fieldRef(kit, "reg_mppt_cfg", "mppt_ratio"),
        .ltsChgEn = fieldRef(kit, "reg_stor_cfg", "lts_chg_en"),
        .ltsBackupEn = fieldRef(kit, "reg_stor_cfg", "lts_backup_en"),
        .luxRange = fieldRef(kit, "reg_lux_cfg", "lux_range"),
        .i2cAddr = fieldRef(kit, "reg_i2c_cfg", "i2c_addr"),
    };
}

// Built during compilation, so a name missing from either kit stops the build instead of failing
// at run time.
inline constexpr ModelSettings kModelSettings6200 = modelSettings(KitType::Qvkit6200);
inline constexpr ModelSettings kModelSettings6202 = modelSettings(KitType::Qvkit6202);

// Returns one of the two static objects, so the reference stays valid for the whole program.
constexpr const ModelSettings& modelSettingsOf(KitType kit) {
    return kit == KitType::Qvkit6200 ? kModelSettings6200 : kModelSettings6202;
}

// Status registers and bits the model reports; the same on both kits.
namespace reg {
// Scans only the shared status table, so the result does not depend on the kit.
constexpr std::uint8_t statusAddressOf(std::string_view name) {
    for (const RegisterInfo& r : detail::kStatusRegisters)
        if (r.name == name) return r.address;
    throw std::invalid_argument("no such status register");
}
// These constants give 0x1D through 0x23 in table order.
inline constexpr std::uint8_t kLuxMeterResult = statusAddressOf("reg_lux_meter_result");
inline constexpr std::uint8_t kVHrvResult = statusAddressOf("reg_v_hrv_result");
inline constexpr std::uint8_t kVStsResult = statusAddressOf("reg_v_sts_result");
inline constexpr std::uint8_t kVLtsResult = statusAddressOf("reg_v_lts_result");
inline constexpr std::uint8_t kChgStatus = statusAddressOf("reg_chg_status");
inline constexpr std::uint8_t kStatus = statusAddressOf("reg_status");
inline constexpr std::uint8_t kVldStatus = statusAddressOf("reg_vld_status");
}  // namespace reg

namespace field {
// Taken from the QVKIT6200 table, but because both tables copy kStatusRegisters, these bit
// positions hold on the QVKIT6202 as well.
inline constexpr BitField kDcdcOn = fieldNamed(KitType::Qvkit6200, "reg_chg_status", "dcdc_on");
inline constexpr BitField kAplOn = fieldNamed(KitType::Qvkit6200, "reg_chg_status", "apl_on");
inline constexpr BitField kUlpOn = fieldNamed(KitType::Qvkit6200, "reg_chg_status", "ulp_on");
inline constexpr BitField kLtsProtect = fieldNamed(KitType::Qvkit6200, "reg_status", "lts_protect");
inline constexpr BitField kUsbOn = fieldNamed(KitType::Qvkit6200, "reg_status", "usb_on");
inline constexpr BitField kSwLtsSts = fieldNamed(KitType::Qvkit6200, "reg_status", "sw_lts_sts");
inline constexpr BitField kSwVdcdcLtsNsts = fieldNamed(KitType::Qvkit6200, "reg_status", "sw_vdcdc_lts_nsts");
inline constexpr BitField kBatLow = fieldNamed(KitType::Qvkit6200, "reg_status", "bat_low");
inline constexpr BitField kHrvLow = fieldNamed(KitType::Qvkit6200, "reg_status", "hrv_low");
inline constexpr BitField kStsBatMinLo = fieldNamed(KitType::Qvkit6200, "reg_vld_status", "sts_bat_min_lo");
inline constexpr BitField kStsBatMinHi = fieldNamed(KitType::Qvkit6200, "reg_vld_status", "sts_bat_min_hi");
inline constexpr BitField kStsAplMaxLo = fieldNamed(KitType::Qvkit6200, "reg_vld_status", "sts_apl_max_lo");
inline constexpr BitField kStsAplMaxHi = fieldNamed(KitType::Qvkit6200, "reg_vld_status", "sts_apl_max_hi");
inline constexpr BitField kStsBatMaxLo = fieldNamed(KitType::Qvkit6200, "reg_vld_status", "sts_bat_max_lo");
inline constexpr BitField kStsBatMaxHi = fieldNamed(KitType::Qvkit6200, "reg_vld_status", "sts_bat_max_hi");
inline constexpr BitField kLtsBatMinLo = fieldNamed(KitType::Qvkit6200, "reg_vld_status", "lts_bat_min_lo");
inline constexpr BitField kLtsBatMinHi = fieldNamed(KitType::Qvkit6200, "reg_vld_status", "lts_bat_min_hi");
}  // namespace field

}  // namespace voltaris::sim
