// The "boot" resources whose import sets a header field: one table, read by
// the import that sets the fields and by unpack, which works out which
// databases were imported with the boot options.
#pragma once

#include <cstdint>
#include <optional>

#include "format/bytes.h"

// The header field a boot resource sets:
//   ID     FIELD                                 SET TO
//   10000  resetVector (and, from header         the CardOffset of its data
//          version 4, romBootOffset)
//   10001  initCodeOffset1 (ROM store header)    the CardOffset of its data
//   10002  initCodeOffset2 (ROM store header)    the CardOffset of its data
//   10003  initCodeOffset3 (ROM store header)    the CardOffset of its data
//   19000  halCodeOffset                         the image offset of its data
//   19100  halCodeOffset2, unless -romWexaHal    the image offset of its data
enum class BootField : uint8_t { resetCode, initCode1, initCode2, initCode3, halCode, halCode2 };

constexpr FourCharCode kBootResourceType = fourCC("boot");

struct BootHook {
    uint16_t id;
    BootField field;
};
inline constexpr BootHook kBootHooks[] = {
    {10000, BootField::resetCode}, {10001, BootField::initCode1}, {10002, BootField::initCode2},
    {10003, BootField::initCode3}, {19000, BootField::halCode},   {19100, BootField::halCode2},
};

// The field that the resource of `type` and `id` sets when its database is
// imported with a boot option; none for every other resource.
constexpr std::optional<BootField> bootFieldOf(FourCharCode type, uint16_t id) {
    if (type != kBootResourceType) return std::nullopt;
    for (const BootHook& hook : kBootHooks)
        if (hook.id == id) return hook.field;
    return std::nullopt;
}
static_assert(bootFieldOf(fourCC("boot"), 10002) == BootField::initCode2);
static_assert(!bootFieldOf(fourCC("boot"), 10004) && !bootFieldOf(fourCC("code"), 10000));

// The reset code starts with a jump relative to the program counter: the
// bytes 0x4E 0xFA, then a 16-bit displacement from byte 2. The import writes
// the four bytes in front of the jump's target, so a target below byte 8
// would overwrite the jump itself.
constexpr uint32_t kResetJumpSize = 4;
constexpr uint32_t kMinResetTarget = 8;
inline bool startsWithResetJump(const uint8_t* code) { return code[0] == 0x4E && code[1] == 0xFA; }
// Byte of the code the jump leads to; the code holds at least kResetJumpSize bytes.
inline uint32_t resetJumpTarget(const uint8_t* code) { return 2 + uint32_t(load16(code + 2)); }
