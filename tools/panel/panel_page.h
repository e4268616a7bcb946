// The panel's page, embedded into the program at build time from page/panel.html.
#pragma once

#include <string_view>

namespace qvx::tools::panel {

std::string_view PanelPage();

}  // namespace qvx::tools::panel
