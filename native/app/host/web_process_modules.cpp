// Where the page's web processes find the program's own modules (the heap collector of web_process/): in
// the folder "web-process" beside the running program, as the build lays it out and an install copies it.
// The modules are told the application's origin, so that they serve its page and no other.
#include <filesystem>
#include <memory>

#include "app/host/layer_state.hpp"

namespace mirelpad::app::host {

void load_web_process_modules(WebKitWebContext* context) {
  const std::unique_ptr<char, decltype(&g_free)> program(g_file_read_link("/proc/self/exe", nullptr), g_free);
  if (!program) return;
  const std::filesystem::path folder = std::filesystem::path(program.get()).parent_path() / "web-process";
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(layer().context.app_origin.c_str()));
}

}  // namespace mirelpad::app::host
