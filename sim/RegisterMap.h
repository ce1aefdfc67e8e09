#pragma once
// The QV6200's register map as the simulated chip implements it: one table,
// from which the power-up image, the model's register look-ups and
// sim/REGISTERS.md (the base of the register description files) all follow.
// Names are the keys; a misspelt name in a constant below fails to compile.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace voltaris::sim {

inline constexpr std::uint8_t kRegisterCount = 0x80;
inline constexpr std::uint8_t kStatusFirst = 0x1D;
inline constexpr std::uint8_t kStatusLast = 0x23;
inline constexpr std::size_t kStatusCount = kStatusLast - kStatusFirst + 1;
inline constexpr std::uint8_t kEepromFirst = 0x40;
inline constexpr std::uint8_t kEepromLast = 0x7F;

using RegisterFile = std::array<std::uint8_t, kRegisterCount>;

// Threshold and result codes: volts = (code + 1) * 0.073.
inline constexpr double kThresholdStep = 0.073;

enum class RegisterKind { Status, Eeprom };

struct BitField {
    std::string_view name;
    std::uint8_t lsb;
    std::uint8_t width;

    constexpr std::uint8_t mask() const { return static_cast<std::uint8_t>(((1u << width) - 1u) << lsb); }
    constexpr std::uint8_t get(std::uint8_t reg) const { return static_cast<std::uint8_t>((reg & mask()) >> lsb); }
    constexpr std::uint8_t put(std::uint8_t value) const { return static_cast<std::uint8_t>((value << lsb) & mask()); }
};

struct RegisterInfo {
    std::uint8_t address;
    std::string_view name;
    RegisterKind kind;
    std::string_view group;
    std::uint8_t defaultValue;
    std::string_view brief;
    std::span<const BitField> fields;  // empty: the whole byte is one value
};

namespace detail {
inline constexpr std::array<BitField, 3> kChgStatusFields{{
    {"dcdc_on", 0, 1},
    {"apl_on", 1, 1},
    {"ulp_on", 2, 1},
}};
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
inline constexpr std::array<BitField, 4> kLdoCfgFields{{
    {"ulp_ldo_vout", 0, 3},  // (value + 1) * 0.073 V
    {"hp_ldo_vout", 3, 2},   // 1.2 / 1.8 / 2.5 / 3.3 V
    {"hp_ldo_en", 5, 1},
    {"ulp_ldo_en", 6, 1},
}};
inline constexpr std::array<BitField, 1> kMpptCfgFields{{
    {"mppt_ratio", 0, 2},  // harvester held at 60 / 70 / 80 / 90 % of its open-circuit voltage
}};
inline constexpr std::array<BitField, 2> kStorCfgFields{{
    {"lts_chg_en", 0, 1},     // surplus goes on into the LTS once the STS is full
    {"lts_backup_en", 1, 1},  // the LTS tops the STS up when it runs low
}};
inline constexpr std::array<BitField, 1> kLuxCfgFields{{
    {"lux_range", 0, 2},  // one count of reg_lux_meter_result is 4 << lux_range lux
}};
inline constexpr std::array<BitField, 1> kI2cCfgFields{{
    {"i2c_addr", 0, 7},
}};
}  // namespace detail

// Thresholds for a 3.6-4.1 V storage, top to bottom:
// 4.088 > 3.942 > 3.577 > 3.504 > 3.358 > 2.993 > 2.409 V.
inline constexpr std::array<RegisterInfo, 20> kRegisterMap{{
    {0x1D,
     "reg_lux_meter_result",
     RegisterKind::Status,
     "Status",
     0x00,
     "Light on the harvester, 4 << lux_range lux per count",
     {}},
    {0x1E, "reg_v_hrv_result", RegisterKind::Status, "Status", 0x00, "VHRV, (code + 1) * 0.073 V", {}},
    {0x1F, "reg_v_sts_result", RegisterKind::Status, "Status", 0x00, "VSTS, (code + 1) * 0.073 V", {}},
    {0x20, "reg_v_lts_result", RegisterKind::Status, "Status", 0x00, "LTS pin, (code + 1) * 0.073 V", {}},
    {0x21, "reg_chg_status", RegisterKind::Status, "Status", 0x00, "Converter and output states",
     detail::kChgStatusFields},
    {0x22, "reg_status", RegisterKind::Status, "Status", 0x00, "Switch and alarm states", detail::kStatusFields},
    {0x23, "reg_vld_status", RegisterKind::Status, "Status", 0x00, "Comparators: 1 = node above the level",
     detail::kVldStatusFields},
    {0x40, "reg_v_bat_max_hi", RegisterKind::Eeprom, "Thresholds", 55, "Charging stops above", {}},
    {0x41, "reg_v_bat_max_lo", RegisterKind::Eeprom, "Thresholds", 53, "Charging resumes below", {}},
    {0x42, "reg_v_apl_max_hi", RegisterKind::Eeprom, "Thresholds", 48, "LTS stops topping up the STS above", {}},
    {0x43, "reg_v_apl_max_lo", RegisterKind::Eeprom, "Thresholds", 47, "LTS starts topping up the STS below", {}},
    {0x44, "reg_v_bat_min_hi_con", RegisterKind::Eeprom, "Thresholds", 45, "Storage (re)connects above", {}},
    {0x45, "reg_v_bat_min_hi_dis", RegisterKind::Eeprom, "Thresholds", 40, "Storage disconnects below", {}},
    {0x46, "reg_v_bat_min_lo", RegisterKind::Eeprom, "Thresholds", 32, "Chip keeps its ULP output above", {}},
    {0x47, "reg_ldo_cfg", RegisterKind::Eeprom, "Outputs", 0x6C, "ULP 0.365 V and HP 1.8 V outputs on",
     detail::kLdoCfgFields},
    {0x48, "reg_mppt_cfg", RegisterKind::Eeprom, "Harvester", 0x02, "Operating point of the harvester",
     detail::kMpptCfgFields},
    {0x49, "reg_v_hrv_min", RegisterKind::Eeprom, "Harvester", 6, "Harvester too weak below (HRV LOW)", {}},
    {0x4A, "reg_stor_cfg", RegisterKind::Eeprom, "Storage", 0x03, "Use of the LTS", detail::kStorCfgFields},
    {0x4B, "reg_lux_cfg", RegisterKind::Eeprom, "Harvester", 0x01, "Lux meter scale", detail::kLuxCfgFields},
    {0x4C, "reg_i2c_cfg", RegisterKind::Eeprom, "Interface", 0x0E, "I2C target address", detail::kI2cCfgFields},
}};

constexpr const RegisterInfo& registerNamed(std::string_view name) {
    for (const RegisterInfo& r : kRegisterMap)
        if (r.name == name) return r;
    throw std::invalid_argument("no such register");
}

// The register at `address`, or nullptr for addresses the chip does not implement.
constexpr const RegisterInfo* registerAt(std::uint8_t address) {
    for (const RegisterInfo& r : kRegisterMap)
        if (r.address == address) return &r;
    return nullptr;
}

constexpr BitField fieldNamed(std::string_view reg, std::string_view field) {
    for (const BitField& f : registerNamed(reg).fields)
        if (f.name == field) return f;
    throw std::invalid_argument("no such field");
}

constexpr std::uint8_t addressOf(std::string_view name) { return registerNamed(name).address; }

constexpr RegisterFile defaultRegisterFile() {
    RegisterFile file{};
    for (const RegisterInfo& r : kRegisterMap) file[r.address] = r.defaultValue;
    return file;
}

constexpr double thresholdVolts(std::uint8_t code) { return (code + 1) * kThresholdStep; }

// Addresses and fields the model uses.
namespace reg {
inline constexpr std::uint8_t kLuxMeterResult = addressOf("reg_lux_meter_result");
inline constexpr std::uint8_t kVHrvResult = addressOf("reg_v_hrv_result");
inline constexpr std::uint8_t kVStsResult = addressOf("reg_v_sts_result");
inline constexpr std::uint8_t kVLtsResult = addressOf("reg_v_lts_result");
inline constexpr std::uint8_t kChgStatus = addressOf("reg_chg_status");
inline constexpr std::uint8_t kStatus = addressOf("reg_status");
inline constexpr std::uint8_t kVldStatus = addressOf("reg_vld_status");
inline constexpr std::uint8_t kVBatMaxHi = addressOf("reg_v_bat_max_hi");
inline constexpr std::uint8_t kVBatMaxLo = addressOf("reg_v_bat_max_lo");
inline constexpr std::uint8_t kVAplMaxHi = addressOf("reg_v_apl_max_hi");
inline constexpr std::uint8_t kVAplMaxLo = addressOf("reg_v_apl_max_lo");
inline constexpr std::uint8_t kVBatMinHiCon = addressOf("reg_v_bat_min_hi_con");
inline constexpr std::uint8_t kVBatMinHiDis = addressOf("reg_v_bat_min_hi_dis");
inline constexpr std::uint8_t kVBatMinLo = addressOf("reg_v_bat_min_lo");
inline constexpr std::uint8_t kLdoCfg = addressOf("reg_ldo_cfg");
inline constexpr std::uint8_t kMpptCfg = addressOf("reg_mppt_cfg");
inline constexpr std::uint8_t kVHrvMin = addressOf("reg_v_hrv_min");
inline constexpr std::uint8_t kStorCfg = addressOf("reg_stor_cfg");
inline constexpr std::uint8_t kLuxCfg = addressOf("reg_lux_cfg");
inline constexpr std::uint8_t kI2cCfg = addressOf("reg_i2c_cfg");
}  // namespace reg

namespace field {
inline constexpr BitField kDcdcOn = fieldNamed("reg_chg_status", "dcdc_on");
inline constexpr BitField kAplOn = fieldNamed("reg_chg_status", "apl_on");
inline constexpr BitField kUlpOn = fieldNamed("reg_chg_status", "ulp_on");
inline constexpr BitField kLtsProtect = fieldNamed("reg_status", "lts_protect");
inline constexpr BitField kUsbOn = fieldNamed("reg_status", "usb_on");
inline constexpr BitField kSwLtsSts = fieldNamed("reg_status", "sw_lts_sts");
inline constexpr BitField kSwVdcdcLtsNsts = fieldNamed("reg_status", "sw_vdcdc_lts_nsts");
inline constexpr BitField kBatLow = fieldNamed("reg_status", "bat_low");
inline constexpr BitField kHrvLow = fieldNamed("reg_status", "hrv_low");
inline constexpr BitField kStsBatMinLo = fieldNamed("reg_vld_status", "sts_bat_min_lo");
inline constexpr BitField kStsBatMinHi = fieldNamed("reg_vld_status", "sts_bat_min_hi");
inline constexpr BitField kStsAplMaxLo = fieldNamed("reg_vld_status", "sts_apl_max_lo");
inline constexpr BitField kStsAplMaxHi = fieldNamed("reg_vld_status", "sts_apl_max_hi");
inline constexpr BitField kStsBatMaxLo = fieldNamed("reg_vld_status", "sts_bat_max_lo");
inline constexpr BitField kStsBatMaxHi = fieldNamed("reg_vld_status", "sts_bat_max_hi");
inline constexpr BitField kLtsBatMinLo = fieldNamed("reg_vld_status", "lts_bat_min_lo");
inline constexpr BitField kLtsBatMinHi = fieldNamed("reg_vld_status", "lts_bat_min_hi");
inline constexpr BitField kUlpLdoVout = fieldNamed("reg_ldo_cfg", "ulp_ldo_vout");
inline constexpr BitField kHpLdoVout = fieldNamed("reg_ldo_cfg", "hp_ldo_vout");
inline constexpr BitField kHpLdoEn = fieldNamed("reg_ldo_cfg", "hp_ldo_en");
inline constexpr BitField kUlpLdoEn = fieldNamed("reg_ldo_cfg", "ulp_ldo_en");
inline constexpr BitField kMpptRatio = fieldNamed("reg_mppt_cfg", "mppt_ratio");
inline constexpr BitField kLtsChgEn = fieldNamed("reg_stor_cfg", "lts_chg_en");
inline constexpr BitField kLtsBackupEn = fieldNamed("reg_stor_cfg", "lts_backup_en");
inline constexpr BitField kLuxRange = fieldNamed("reg_lux_cfg", "lux_range");
inline constexpr BitField kI2cAddr = fieldNamed("reg_i2c_cfg", "i2c_addr");
}  // namespace field

}  // namespace voltaris::sim
