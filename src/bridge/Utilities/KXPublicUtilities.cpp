/*
 * Turns byte counts into decimal-unit text and parses such text back, names file-system codes, and
 * reads or writes entries of a resource property list. Sizes step by 1000, not 1024, and print in
 * single precision. The property-list accessors all go through List, so a caller may pass its own
 * list or null for the shared private-data list. The system version is fixed, and the current
 * language is the first entry of the user defaults' language list.
 */
#include "bridge/Utilities/KXPublicUtilities.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/Utilities/FileTime.h"
#include "engine/Common/FileSystemTraits.h"
#include "platform/foundation/ResourcePropertyList.h"
#include "platform/foundation/UserDefaults.h"

using brelvox::foundation::ResourcePropertyList;
using brelvox::foundation::UserDefaults;
namespace private_data = brelvox::foundation::private_data;

namespace {

// snprintf truncates anything past the 64-byte buffer, so the returned text is at most 63
// characters.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The value is printed in single precision, as the windows always showed it.
std::string Unit(double bytes, double unit, const char* suffix) {
    // Example: 1536 bytes with unit 1e3 gives 1.536f, printed "%0.2f" as "1.54 KB".
    const float value = static_cast<float>(bytes / unit);
    return Format("%0.2f", static_cast<double>(value)) + " " + suffix;
}

// A null list falls back to the shared PrivateData list, so every accessor below accepts either.
ResourcePropertyList& List(ResourcePropertyList* list) {
    return list ? *list : ResourcePropertyList::PrivateData();
}

}  // namespace

// Thresholds are powers of 1000 and stop at GB. For example, 999 gives "999 byte", 1000 gives
// "1.00 KB", and 5e12 gives "5000.00 GB".
std::string KXPublicUtilities::convertVolSpace(u64 bytes) {
    const double b = static_cast<double>(bytes);
    if (b < 1e3) return Format("%.0f", static_cast<double>(static_cast<float>(b))) + " byte";
    if (b < 1e6) return Unit(b, 1e3, "KB");
    if (b < 1e9) return Unit(b, 1e6, "MB");
    return Unit(b, 1e9, "GB");
}

// Same steps as convertVolSpace, plus TB. A negative count is below 1e3, so -5 prints as "-5
// byte".
std::string KXPublicUtilities::longlongDiskSize(i64 bytes) {
    const double b = static_cast<double>(bytes);
    if (b < 1e3) return Format("%.0f", static_cast<double>(static_cast<float>(b))) + " byte";
    if (b < 1e6) return Unit(b, 1e3, "KB");
    if (b < 1e9) return Unit(b, 1e6, "MB");
    if (b < 1e12) return Unit(b, 1e9, "GB");
    return Unit(b, 1e12, "TB");
}

bool KXPublicUtilities::isMoreThan2GB(i64 bytes) {
    // Integer MB division truncates: 2,049,000,000 gives 2049 > 2048, which is true, while
    // 2,048,999,999 gives 2048, which is false. The first test makes every negative count false.
    return bytes >= 1000000 && bytes / 1000000 > 2048;
}

// The suffix is exactly the last two characters and is case-sensitive. "1.5 MB" splits into "1.5 "
// and "MB", giving 1,500,000. Text ending in "byte" matches no unit and yields 0.
u64 KXPublicUtilities::volSpaceFromString(const char* text) {
    if (!text) return 0;
    const size_t length = std::strlen(text);
    // With fewer than two characters there is no room for a suffix.
    if (length < 2) return 0;
    const std::string number(text, length - 2);
    const std::string suffix(text + length - 2);
    float unit;
    if (suffix == "KB") {
        unit = 1000.0f;
    } else if (suffix == "MB") {
        unit = 1000000.0f;
    } else if (suffix == "GB") {
        unit = 1000000000.0f;
    } else if (suffix == "TB") {
        unit = 1000000000000.0f;  // 999,999,995,904 in single precision
    } else {
        return 0;
    }
    // strtof reads the leading number and ignores the rest, so an unparsable number gives 0. The
    // product is rounded to float precision.
    const float value = std::strtof(number.c_str(), nullptr) * unit;
    // Out-of-range values would make the conversion undefined.
    if (!(value > 0.0f)) return 0;
    // The float literal rounds up to 2^64, so any product at or above it saturates instead of
    // converting.
    if (value >= 18446744073709551615.0f) return UINT64_MAX;
    return static_cast<u64>(value);
}

// Checks run in order: disk image first, then the engine's table name in capitals, then the fixed
// names for codes 4 to 6, 10 and everything else.
std::string KXPublicUtilities::fileSystemTypeForInt(int code, int isDmg, int isEdi) {
    if (isDmg) return "Disk Image";  // the EDI flag is not looked at
    // A volume the engine reads is named by its file system's row, in capitals; the other codes the
    // device records carry name volumes of no file system the engine reads.
    if (code >= 0) {
        if (const char* name = VolumeFileSystemName(u32(code))) {
            std::string capitals = name;
            for (char& c : capitals) c = char(std::toupper(static_cast<unsigned char>(c)));
            return capitals;
        }
    }
    static const char* const kOtherNames[] = {"EXT2", "EXT3", "RAW"};  // codes 4 to 6
    // Reached only when the engine's table has no name for the code, so a table entry for 4 to 6
    // would take precedence.
    if (code >= 4 && code <= 6) return kOtherNames[code - 4];
    if (code == 10) return "Unknown";
    return "Disk";
}

std::optional<std::string> KXPublicUtilities::getProductName(ResourcePropertyList* list) {
    // Empty when the key is absent, as with the two getters below.
    return List(list).GetString(private_data::kProductName);
}

std::optional<std::string> KXPublicUtilities::getInstallVersion(ResourcePropertyList* list) {
    return List(list).GetString(private_data::kInstallVersion);
}

std::optional<std::string> KXPublicUtilities::getUpDataTimeStr(ResourcePropertyList* list) {
    return List(list).GetString(private_data::kUpdateTime);
}

bool KXPublicUtilities::writeUpDataTimeStr(const std::string& value, ResourcePropertyList* list) {
    // Passes on SetString's success flag unchanged.
    return List(list).SetString(private_data::kUpdateTime, value);
}

bool KXPublicUtilities::isBootable(ResourcePropertyList* list) {
    // Only the exact, case-sensitive text "YES" counts; an absent key is false.
    return List(list).GetString(private_data::kIsBootable) == std::optional<std::string>("YES");
}

bool KXPublicUtilities::hasBrandingFlag(ResourcePropertyList* list) {
    const auto all = List(list).Read();
    // False both when the list cannot be read and when the key is missing.
    return all && all->Has(private_data::kBrandingFlag);
}

// Reports a fixed 10.15.0 rather than querying the system; each out pointer may be null.
void KXPublicUtilities::getSystemVersion(u32* major, u32* minor, u32* bugFix) {
    if (major) *major = 10;
    if (minor) *minor = 15;
    if (bugFix) *bugFix = 0;
}

int KXPublicUtilities::getSystemVersion() {
    u32 major = 0, minor = 0;
    getSystemVersion(&major, &minor, nullptr);
    // Example: 10 * 100 + 15 gives 1015.
    return static_cast<int>(major * 100 + minor);
}

std::optional<i64> KXPublicUtilities::convertDateFromString(const std::string& text) {
    return bridge_time::ParseDateTime(text);
}

// A null defaults pointer uses the standard defaults. The result is empty when no language is
// stored.
std::string KXPublicUtilities::GetCurrentLanaguage(UserDefaults* defaults) {
    UserDefaults& d = defaults ? *defaults : UserDefaults::Standard();
    const auto languages = d.GetStringArray(brelvox::foundation::defaults_key::kAppleLanguages);
    return languages.empty() ? std::string() : languages.front();
}
