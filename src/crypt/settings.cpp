#include "crypt/settings.h"

#include <cstddef>

#include <vccbs_settings.h>

#include "util/no_destructor.h"

namespace vccbs {
namespace {

// Inverse of the scrambling in cmake/VccbsSettings.cmake.
std::string unscramble(const unsigned char* stored, std::size_t size) {
    std::string value(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned mask = (0x5Cu + 0x3Bu * static_cast<unsigned>(i)) & 0xFFu;
        const unsigned add = (0xA7u + 0x1Du * static_cast<unsigned>(i)) & 0xFFu;
        value[i] = static_cast<char>(((stored[i] - add) & 0xFFu) ^ mask);
    }
    return value;
}

template <std::size_t N>
std::string unscramble(const unsigned char (&stored)[N]) {
    return unscramble(stored, N);
}

}  // namespace

const std::string& settingValue(Setting setting) {
    // One function-local static per value: thread-safe, restored on first use only,
    // never destroyed (see settings.h).
    switch (setting) {
        case Setting::xorKey: {
            static const KNoDestructor<std::string> value(unscramble(vccbs_setting_xor_key));
            return *value;
        }
        case Setting::productFileKey: {
            static const KNoDestructor<std::string> value(unscramble(vccbs_setting_product_file_key));
            return *value;
        }
        case Setting::pluginPathKey: {
            static const KNoDestructor<std::string> value(unscramble(vccbs_setting_plugin_path_key));
            return *value;
        }
        case Setting::pluginPathIv: {
            static const KNoDestructor<std::string> value(unscramble(vccbs_setting_plugin_path_iv));
            return *value;
        }
        case Setting::digestListKey: {
            static const KNoDestructor<std::string> value(unscramble(vccbs_setting_digest_list_key));
            return *value;
        }
        case Setting::publisherName1: {
            static const KNoDestructor<std::string> value(unscramble(vccbs_setting_publisher_name_1));
            return *value;
        }
        case Setting::publisherName2: {
            static const KNoDestructor<std::string> value(unscramble(vccbs_setting_publisher_name_2));
            return *value;
        }
    }
    static const KNoDestructor<std::string> none;
    return *none;
}

}  // namespace vccbs
