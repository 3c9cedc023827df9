#include "ui/station-model/ProfileWords.h"

std::string BuiltinProfileTitle(std::string_view name) {
    if (name == "strict")
        return "Strict";
    if (name == "tolerant")
        return "Tolerant";
    if (name == "uboot")
        return "U-Boot";
    return std::string(name);
}
