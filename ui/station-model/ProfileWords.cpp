/*
 * Turns a built-in profile's name into its chooser text by exact, case-sensitive match, passing
 * other names through.
 */
#include "ui/station-model/ProfileWords.h"

std::string BuiltinProfileTitle(std::string_view name) {
    if (name == "strict")
        return "Strict";
    if (name == "tolerant")
        return "Tolerant";
    if (name == "uboot")
        return "U-Boot";
    if (name == "uboot-fast")
        return "U-Boot, fast";
    return std::string(name);
}
