// Reading the description back with nlohmann-json: only its format, its end and its files.
#include "description_check.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qvx::tools {

std::string DescriptionPath(const std::string& firstLog) { return firstLog + ".run.json"; }

DescriptionCheck CheckFinalDescription(const std::string& path, std::size_t logFiles) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {DescriptionState::Missing, "there is no " + path};
    std::ostringstream text;
    text << in.rdbuf();
    const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return {DescriptionState::Unreadable, path + " is not JSON"};
    }
    if (json.value("format", std::string()) != "qvx-run/2") {
        return {DescriptionState::Unreadable, path + " is not a qvx-run/2 description"};
    }
    const auto end = json.find("end_utc");
    if (end == json.end() || !end->is_string()) {
        return {DescriptionState::Unfinished, path + " is an earlier one, without the run's end"};
    }
    const auto files = json.find("files");
    // Files opened but never reached may be left out; more than were opened cannot be this run's.
    if (files == json.end() || !files->is_array() || files->empty() || files->size() > logFiles) {
        return {DescriptionState::Unfinished, path + " does not list this run's log files"};
    }
    return {DescriptionState::Final, {}};
}

}  // namespace qvx::tools
