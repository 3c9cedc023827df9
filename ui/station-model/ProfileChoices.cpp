/*
 * Builds the profile chooser's entries and ties a set-up's stored key back to one of them. A
 * built-in is keyed by its bare name and a file by its absolute path, so the form of the key alone
 * tells the two apart. Paths are turned to text and back as UTF-8, whatever the system's own
 * encoding.
 */
#include "ui/station-model/ProfileChoices.h"

#include "profile/BuiltinProfiles.h"
#include "ui/station-model/ProfileWords.h"

#include <algorithm>
#include <cctype>

namespace {

// u8string gives UTF-8 on every platform, while string() would give the system's narrow encoding
// on Windows.
std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// ".toml" in any case, as a file manager on Windows may write it.
bool IsTomlFile(const std::filesystem::path& file) {
    std::string extension = Utf8Of(file.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".toml";
}

} // namespace

std::vector<ProfileChoice> ListProfileChoices(const std::filesystem::path& folder) {
    std::vector<ProfileChoice> choices;
    for (const std::string_view name : BuiltinProfileNames())
        choices.push_back({BuiltinProfileTitle(name), std::string(name)});
    std::vector<ProfileChoice> own;
    // A missing or unreadable folder just adds nothing. A failed is_regular_file skips only its
    // own file, because a successful increment clears the error before the loop tests it.
    std::error_code error;
    if (!folder.empty())
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            if (IsTomlFile(it->path()) && it->is_regular_file(error))
                own.push_back(FileProfileChoice(it->path()));
    // The order is by byte, so "Zeta" comes before "alpha".
    std::sort(own.begin(), own.end(),
              [](const ProfileChoice& a, const ProfileChoice& b) { return a.text < b.text; });
    choices.insert(choices.end(), own.begin(), own.end());
    return choices;
}

ProfileChoice FileProfileChoice(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error)
        absolute = file;
    // "my-board.toml" shows as "my-board", while "my-board.txt" keeps its full name.
    const std::filesystem::path name = absolute.filename();
    return {Utf8Of(IsTomlFile(name) ? name.stem() : name), Utf8Of(absolute.lexically_normal())};
}

bool IsProfileFileKey(const std::string& key) {
    return PathOf(key).is_absolute();
}

std::optional<std::size_t> KeepChosenProfile(std::vector<ProfileChoice>& choices,
                                             const std::string& key) {
    const auto found =
        std::find_if(choices.begin(), choices.end(),
                     [&key](const ProfileChoice& choice) { return choice.key == key; });
    if (found != choices.end())
        return static_cast<std::size_t>(found - choices.begin());
    if (!IsProfileFileKey(key))
        return std::nullopt;
    choices.push_back(FileProfileChoice(PathOf(key)));
    return choices.size() - 1;
}
