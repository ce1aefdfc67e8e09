/*
 * Checks a register tree's configuration against one of two fixed rule sets, chosen by hardware
 * type, and reports the worst violation found. runRuleCheck builds a Rules object over the tree
 * and the log sink, then runs the matching set. Each rule reads fields through bitFieldLookup or
 * bitLookup, which return -1 and log a fuchsia line for a name the tree lacks. Rules::check logs a
 * violated rule in red and raises a running level that only grows. The result is the highest level
 * among violated rules, or 0 when none is violated or the hardware type matches neither set.
 */
#include "registers/RuleCheck.h"

namespace voltaris {

namespace {

// These are the levels runRuleCheck returns; their order matters because check keeps the highest
// one seen.
constexpr int kWarning = 1;
constexpr int kError = 2;
constexpr int kFatal = 3;

// Every mention of a field is a lookup of its own, made when && / || reach
// it, so a missing field logs once per lookup actually made.
class Rules {
public:
    // Only references are held, so the tree and the sink must outlive the object; runRuleCheck
    // keeps it on its own stack frame.
    Rules(const RegisterTree& tree, const LogSink& log) : tree_(tree), log_(log) {}

    // A missing field reads as -1, and the comparison is still made with that value; e.g. a
    // missing v_hrv_min makes `bf("v_hrv_min") < 1` true in rule set B.
    int bf(const char* name) { return bitFieldLookup(tree_, name, log_); }
    int bit(const char* name) { return bitLookup(tree_, name, log_); }
    // The operands of <= are unsequenced; the left field is looked up first.
    bool le(const char* a, const char* b) {
        const int left = bf(a);
        return left <= bf(b);
    }
    // Same order as le: field a is looked up, and logged if missing, before field b.
    bool ge(const char* a, const char* b) {
        const int left = bf(a);
        return left >= bf(b);
    }

    // The level is raised even when no sink is set, so the returned level does not depend on
    // logging.
    void check(bool violated, int level, const char* message) {
        if (!violated) return;
        if (level > level_) level_ = level;
        if (log_) log_(message, LogColour::Red);
    }

    int level() const { return level_; }

private:
    const RegisterTree& tree_;
    const LogSink& log_;
    // 0 means no rule has been violated yet.
    int level_ = 0;
};

// These messages are shared word for word by both rule sets.
constexpr const char* kAplIgnored =
    "WARNING : The levels v_apl_max_hi and v_apl_max_lo will be ignored. A voltage of v_bat_max_hi can be applied to "
    "VSUP.";
constexpr const char* kNoBatProtect = "WARNING : The battery has no under-voltage protection set.";
constexpr const char* kBatMax = "FATAL : v_bat_max_hi shall be strictly higher than v_bat_max_lo.";
constexpr const char* kAplMax = "FATAL : v_apl_max_hi shall be strictly higher than v_apl_max_lo.";
constexpr const char* kHrvMinLow =
    "ERROR : v_hrv_min level used for solar cell in HRV LOW mode shall not be lower than 140mV.";
constexpr const char* kVsupHrvLow =
    "WARNING : VSUP will be disconnected in HRV LOW mode. No communication through SPI / I2C is possible in that "
    "condition.";
constexpr const char* kSleepVsup =
    "WARNING : VSUP will be disconnected after start-up (VSUP sleep mode). No communication through SPI / I2C is "
    "possible in that mode.";

// Rules for hardware type 0x55, checked in order, each logging on its own. A field named in
// several rules is looked up once per rule that reaches it, so a missing field can log several
// times.
void ruleSetA(Rules& r) {
    // hrv_check_vld picks which v_hrv_min limits apply. With it at 1, only the upper limit of 25
    // counts; with it at 0, a value of 0 is an ERROR and anything above 1 a WARNING, so only
    // exactly 1 passes both.
    r.check(r.bit("hrv_check_vld") == 1 && r.bf("v_hrv_min") > 25, kError,
            "ERROR : v_hrv_min is higher than maximum voltage allowed on VDD_HRV.");
    r.check(r.bit("hrv_check_vld") == 0 && r.bf("v_hrv_min") >= 0 && r.bf("v_hrv_min") < 1, kError, kHrvMinLow);
    r.check(r.bit("hrv_check_vld") == 0 && r.bf("v_hrv_min") > 1, kWarning,
            "WARNING : v_hrv_min level used for solar cell in HRV LOW mode should be equal to 140mV.");
    // hrv_check_vld is read last here, so it is looked up only when v_hrv_check_lvl is 0 or 1.
    r.check(r.bf("v_hrv_check_lvl") >= 0 && r.bf("v_hrv_check_lvl") <= 1 && r.bit("hrv_check_vld") == 0, kWarning,
            "WARNING : Lower limit of harvester power is very low: < 1uW at VDD_HRV = 0.5V.");
    r.check(r.bit("no_bat_protect") == 1, kWarning, kNoBatProtect);
    // le is true when the hi threshold is not strictly above its lo partner, so equal values are
    // already FATAL; e.g. 40 and 40 violate the rule.
    r.check(r.le("v_bat_max_hi", "v_bat_max_lo"), kFatal, kBatMax);
    r.check(r.le("v_apl_max_hi", "v_apl_max_lo"), kFatal, kAplMax);
    r.check(r.le("v_bat_min_hi_dis", "v_bat_min_lo"), kFatal,
            "FATAL : v_bat_min_hi_dis shall be strictly higher than v_bat_min_lo.");
    r.check(r.le("v_bat_min_hi_con", "v_bat_min_lo"), kFatal,
            "FATAL : v_bat_min_hi_con shall be strictly higher than v_bat_min_lo.");
    // The three ge tests stop at the first true one, so later fields are not looked up once an
    // earlier pair has already triggered the warning.
    r.check(r.ge("v_apl_max_lo", "v_apl_max_hi") || r.ge("v_apl_max_hi", "v_bat_max_lo") ||
                r.ge("v_bat_max_lo", "v_bat_max_hi"),
            kWarning, kAplIgnored);
    // Each min_hi threshold must stay strictly below both max_lo levels; ge is true at equality,
    // so equal counts are FATAL too.
    r.check(r.ge("v_bat_min_hi_dis", "v_apl_max_lo"), kFatal,
            "FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi_dis.");
    r.check(r.ge("v_bat_min_hi_dis", "v_bat_max_lo"), kFatal,
            "FATAL : v_bat_max_lo shall be strictly higher than v_bat_min_hi_dis.");
    r.check(r.ge("v_bat_min_hi_con", "v_apl_max_lo"), kFatal,
            "FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi_con.");
    r.check(r.ge("v_bat_min_hi_con", "v_bat_max_lo"), kFatal,
            "FATAL : v_bat_max_lo shall be strictly higher than v_bat_min_hi_con.");
    r.check(r.bit("dis_vsup_hrv_low") == 1, kWarning, kVsupHrvLow);
    r.check(r.bit("sleep_vsup") == 1, kWarning, kSleepVsup);
}

// Rules for hardware type 0x65. They are like set A without the hrv_check_vld split, check the two
// min_hi fields together under one message, and require fixed values in some unused register bits.
void ruleSetB(Rules& r) {
    // There is no lower bound here: any v_hrv_min below 1 raises the ERROR, including the -1 of a
    // missing field.
    r.check(r.bf("v_hrv_min") < 1, kError, kHrvMinLow);
    r.check(r.bf("v_hrv_min") > 1, kWarning,
            "WARNING : v_hrv_min level used for solar cell in HRV LOW mode should equal to 140mV.");
    r.check(r.bit("no_bat_protect") == 1, kWarning, kNoBatProtect);
    r.check(r.le("v_bat_max_hi", "v_bat_max_lo"), kFatal, kBatMax);
    r.check(r.le("v_apl_max_hi", "v_apl_max_lo"), kFatal, kAplMax);
    // || stops at the first violated pair, so one FATAL line covers either field; v_bat_min_hi_con
    // is not looked up when v_bat_min_hi_dis already violates.
    r.check(r.le("v_bat_min_hi_dis", "v_bat_min_lo") || r.le("v_bat_min_hi_con", "v_bat_min_lo"), kFatal,
            "FATAL : v_bat_min_hi shall be strictly higher than v_bat_min_lo.");
    r.check(r.ge("v_apl_max_lo", "v_apl_max_hi") || r.ge("v_apl_max_hi", "v_bat_max_lo") ||
                r.ge("v_bat_max_lo", "v_bat_max_hi"),
            kWarning, kAplIgnored);
    r.check(r.ge("v_bat_min_hi_dis", "v_apl_max_lo") || r.ge("v_bat_min_hi_con", "v_apl_max_lo"), kFatal,
            "FATAL : v_apl_max_lo shall be strictly higher than v_bat_min_hi.");
    r.check(r.ge("v_bat_min_hi_dis", "v_bat_max_lo") || r.ge("v_bat_min_hi_con", "v_bat_max_lo"), kFatal,
            "FATAL : v_bat_max_lo shall be strictly higher than v_bat_min_hi.");
    r.check(r.bit("dis_vsup_hrv_low") == 1, kWarning, kVsupHrvLow);
    r.check(r.bit("sleep_vsup") == 1, kWarning, kSleepVsup);
    r.check(r.bit("unused_0x44b6") != 0, kError, "Error : Unused bit 6 of register 0x44 must be set to '0'.");
    r.check(r.bit("unused_0x46b2") != 0, kWarning, "WARNING : Unused bit 2 of register 0x46 must be set to '0'.");
    r.check(r.bit("unused_0x46b1") != 0, kWarning, "WARNING : Unused bit 1 of register 0x46 must be set to '0'.");
    // This field must equal 6, unlike the bits around it that must be 0; a missing field reads -1
    // and so raises the warning.
    r.check(r.bf("unused_0x52f30") != 6, kWarning, "WARNING : Unused field 3:0 of register 0x52 must be set to '0x6'.");
    r.check(r.bit("unused_0x59b7") != 0, kWarning, "WARNING : Unused bit 7 of register 0x59 must be set to '0'.");
}

}  // namespace

// A found field's value is returned as stored; otherwise the result is -1, and the not-found line
// is sent only when a sink is set.
int bitFieldLookup(const RegisterTree& tree, const std::string& name, const LogSink& log) {
    if (const auto* n = findBitField(tree, name)) return n->bitFieldData()->value;
    if (log) log("Bitfield [" + name + "] not found in ARD-File", LogColour::Fuchsia);
    return -1;
}

int bitLookup(const RegisterTree& tree, const std::string& name, const LogSink& log) {
    if (const auto* n = findBit(tree, name)) return n->bitData()->value;
    if (log) log("Bit [" + name + "] not found in ARD-File", LogColour::Fuchsia);
    return -1;
}

// Any hardware type other than the two listed runs no rule and returns 0.
int runRuleCheck(const RegisterTree& tree, std::uint8_t hardwareType, const LogSink& log) {
    Rules rules(tree, log);
    if (hardwareType == 0x55)
        ruleSetA(rules);
    else if (hardwareType == 0x65)
        ruleSetB(rules);
    return rules.level();
}

}  // namespace voltaris
