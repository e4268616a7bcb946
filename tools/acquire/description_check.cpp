// Reading the description back with nlohmann-json: only its format, its end and its files.
#include "description_check.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "input_file.h"
#include "json_bounds.h"

namespace qvx::tools {

std::string DescriptionPath(const std::string& firstLog) { return firstLog + ".run.json"; }

// The checks run in a fixed order and the first that fails decides the state, so each step can
// rely on those before it.
DescriptionCheck CheckFinalDescription(const std::string& path, std::size_t logFiles) {
    host::RegularStream in = host::OpenRegularStream(path);
    if (!in.file) return {DescriptionState::Missing, "there is no " + path};
    // A file over the limit gets an empty buffer, so nothing of it is read and it ends in the
    // empty-text case below.
    std::string text(in.bytes <= kMaxRunDescriptionBytes ? static_cast<std::size_t>(in.bytes) : 0,
                     '\0');
    // Cut to what fread delivered, or a short read would leave zero bytes after the JSON.
    text.resize(std::fread(text.data(), 1, text.size(), in.file.get()));
    std::string problem;
    if (text.empty() || !CheckJsonBounds(text, problem)) {
        return {DescriptionState::Unreadable,
                path + (problem.empty() ? " is empty or too long" : ": " + problem)};
    }
    // With exceptions off, a syntax error comes back as a discarded value. The object test matters
    // too, since value() throws on other types.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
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
    // With logFiles 2, a list of one or two entries passes and three fails; with 0 none passes.
    const auto files = json.find("files");
    // Files opened but never reached may be left out; more than were opened cannot be this run's.
    if (files == json.end() || !files->is_array() || files->empty() || files->size() > logFiles) {
        return {DescriptionState::Unfinished, path + " does not list this run's log files"};
    }
    return {DescriptionState::Final, {}};
}

}  // namespace qvx::tools
