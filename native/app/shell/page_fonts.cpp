/*
 * Checks the page's font families on a detached thread and turns the finished verdicts into JSON.
 * The shared future links the two steps, so the reader can poll it without blocking.
 */
#include "app/shell/page_fonts.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "platform/threads.hpp"

namespace mirelpad::app {

FontCheck start_page_font_check() {
  auto promise = std::make_shared<std::promise<std::vector<platform::FontFamilyPresence>>>();
  FontCheck check = promise->get_future().share();
  auto started = platform::start_detached_thread("mirelpad-fonts", [promise] {
    const std::vector<std::string> families(PAGE_FONT_FAMILIES.begin(), PAGE_FONT_FAMILIES.end());
    promise->set_value(platform::font_families_present(families));
  });
  if (!started) {
    core::log_warn("mirelpad_lib", "The font check does not run: {}", started.error());
    // Makes the future ready with an empty list, which the JSON step reads as no answer.
    promise->set_value({});
  }
  return check;
}

std::optional<nlohmann::ordered_json> font_families_json(const FontCheck& check) {
  // A wait of zero seconds only asks whether the result is there.
  if (!check.valid() || check.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  const auto& verdicts = check.get();
  if (verdicts.empty()) return std::nullopt;
  nlohmann::ordered_json families = nlohmann::ordered_json::object();
  for (const auto& verdict : verdicts) {
    // A found name takes the place of the true or false verdict.
    if (verdict.found_as) families[verdict.family] = *verdict.found_as;
    else families[verdict.family] = verdict.present;
  }
  return families;
}

}  // namespace mirelpad::app
