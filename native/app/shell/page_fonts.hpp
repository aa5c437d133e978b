#pragma once
// The font families the page's font lists name, and the check of which of them this machine has. The
// page draws with the present ones only: the engine looks every family of a list up again for each size,
// weight and style it meets, and a missing one costs as much as a present one (milliseconds each, before
// the first frame). The answer goes to the page in "host" as "fontFamilies" {family: verdict}, the
// shell's own addition to that message: true, false, or the name the engine finds the family by when it
// is not its own (the page draws with that name: the same face, one lookup fewer). A page that does not
// know it draws with the full lists.
#include <array>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fonts.hpp"

namespace mirelpad::app {

// Every family named in the font lists of web/src/style.css (--font-ui, --font-text of each theme,
// --font-mono), the generic names left out but for system-ui, which the engine looks up as a family.
inline constexpr std::array<std::string_view, 16> PAGE_FONT_FAMILIES = {"Segoe UI Variable Text",
                                                                        "Segoe UI Variable",
                                                                        "Segoe UI",
                                                                        "-apple-system",
                                                                        "BlinkMacSystemFont",
                                                                        "Cantarell",
                                                                        "Ubuntu",
                                                                        "Noto Sans",
                                                                        "system-ui",
                                                                        "Georgia",
                                                                        "Cambria",
                                                                        "Times New Roman",
                                                                        "Cascadia Code",
                                                                        "Cascadia Mono",
                                                                        "Consolas",
                                                                        "Courier New"};

using FontCheck = std::shared_future<std::vector<platform::FontFamilyPresence>>;

// Runs the check of PAGE_FONT_FAMILIES on a thread of its own ("mirelpad-fonts"), so the start does not
// wait for fontconfig; without that thread the check is not made (the future holds no verdicts).
FontCheck start_page_font_check();

// {"family": verdict, ...} once the check has finished; nothing while it runs or when it was not
// made. Never waits.
std::optional<nlohmann::ordered_json> font_families_json(const FontCheck& check);

}  // namespace mirelpad::app
