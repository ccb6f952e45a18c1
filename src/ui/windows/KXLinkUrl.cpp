/*
 * Looks up a link key's address in the private data, trying the dictionary of the first preferred
 * interface language and then "en".
 */
#include "ui/windows/KXLinkUrl.h"

#include "platform/foundation/ResourcePropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/windows/Settings.h"

namespace windows {

namespace {

std::optional<std::string> Lookup(const brelvox::foundation::PropertyList& data, const std::string& language,
                                  const std::string& key) {
    const auto dictionary = data.GetValue(language);
    if (!dictionary) return std::nullopt;
    auto address = dictionary->GetString(key);
    // A missing language dictionary, a missing key and an empty address all count as none, so the
    // lookup moves on to "en".
    if (!address || address->empty()) return std::nullopt;
    return address;
}

}  // namespace

std::optional<std::string> KXLinkUrl::GetUrl(const std::string& key) {
    const auto data = Settings::PrivateData().Read();
    if (!data) return std::nullopt;
    const auto languages = Settings::Defaults().GetStringArray(brelvox::foundation::defaults_key::kAppleLanguages);
    // With no preferred languages, or an empty first one, only "en" is tried.
    if (!languages.empty() && !languages.front().empty()) {
        if (auto address = Lookup(*data, languages.front(), key)) return address;
    }
    return Lookup(*data, "en", key);
}

}  // namespace windows
