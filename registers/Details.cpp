/*
 * Builds the detail panel's texts. registerDetails goes from a selected register (level 2), or a
 * bitfield or bit (level 3), to the register record. It fills the register texts first, then those
 * of the bitfield or bit. detailRows pairs the filled texts with their captions in panel order.
 * Any text left unfilled keeps its "---" default.
 */
#include "registers/Details.h"

#include "base/Format.h"
#include "registers/SymValues.h"

namespace voltaris {

namespace {

std::string boolText(bool b) { return b ? "True" : "False"; }
std::string hex2(std::int32_t v) { return hexText(static_cast<std::uint32_t>(v), 2); }

// The text after the first ":" of an entry, at most 100 characters.
std::string symText(const std::string& entry) {
    const auto colon = entry.find(':');
    if (colon == std::string::npos) return "";
    // Example: "3:Fast mode" gives "Fast mode"; an entry ending in ":" gives "".
    return entry.substr(colon + 1, 100);
}

}  // namespace

RegisterDetails registerDetails(const RegisterNode* selected) {
    RegisterDetails d;
    // The root (level 0) and groups (level 1) return the defaults unchanged.
    if (!selected || (selected->level != 2 && selected->level != 3)) return d;
    const RegisterNode* regNode = selected->level == 2 ? selected : selected->parent;
    const MyRegisterData* r = regNode ? regNode->registerData() : nullptr;
    // A level-2 node without a register record, or a level-3 node without a parent, also returns
    // the defaults.
    if (!r) return d;
    d.registerGroup = r->groupName;
    d.registerName = r->name;
    d.registerAddress = hex2(r->address);
    d.eeprom = boolText(r->eeprom);
    d.protection = boolText(r->protection);
    d.registerValue = hex2(r->value);
    // All 8 comment slots are copied, empty ones included, so the box always gets 8 lines.
    d.comments.assign(r->comments.begin(), r->comments.end());

    if (const auto* f = selected->bitFieldData()) {
        d.bitFieldName = f->name;
        d.bitFieldWeight = hex2(f->weight);
        d.bitFieldReadable = boolText(f->readable);
        d.bitFieldWritable = boolText(f->writable);
        d.bitFieldHighestBit = std::to_string(f->highestBit);
        d.bitFieldSize = std::to_string(f->size);
        d.bitFieldValue = hex2(f->value);
        // Each entry whose leading hex value equals the field's value, and that has a colon,
        // appends its own " -->text", so two matching entries append twice.
        if (f->hasSymValues)
            for (const auto& entry : f->symValues)
                if (leadingHexValue(entry) == f->value && entry.find(':') != std::string::npos)
                    d.bitFieldValue += " -->" + symText(entry);
    } else if (const auto* b = selected->bitData()) {
        d.bitName = b->name;
        d.bitWeight = hex2(b->weight);
        d.bitReadable = boolText(b->readable);
        d.bitWritable = boolText(b->writable);
        d.bitState = std::to_string(b->value);
        // Entries are matched by position, not by their leading digit.
        if (b->hasSymValues && b->value >= 0 && static_cast<std::size_t>(b->value) < b->symValues.size())
            d.bitState += " -->" + symText(b->symValues[static_cast<std::size_t>(b->value)]);
    }
    return d;
}

std::vector<DetailRow> detailRows(const RegisterDetails& d) {
    // "Readable :" and "Writable :" occur twice, first for the bitfield and then for the bit.
    return {
        {"Register Group : ", d.registerGroup},
        {"Register Name : ", d.registerName},
        {"Register Address : ", d.registerAddress},
        {"EEProm :", d.eeprom},
        {"Register Value : ", d.registerValue},
        {"Bitfield Name : ", d.bitFieldName},
        {"Bitfield Weight : ", d.bitFieldWeight},
        {"Readable :", d.bitFieldReadable},
        {"Writable :", d.bitFieldWritable},
        {"Bitfield Highest Bit : ", d.bitFieldHighestBit},
        {"Bitfield Size : ", d.bitFieldSize},
        {"Bitfield Value : ", d.bitFieldValue},
        {"Bit Name : ", d.bitName},
        {"Bit Weight : ", d.bitWeight},
        {"Readable :", d.bitReadable},
        {"Writable :", d.bitWritable},
        {"Bit Value : ", d.bitState},
    };
}

}  // namespace voltaris
