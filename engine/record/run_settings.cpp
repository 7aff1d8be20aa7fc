/*
 * Turns a run's settings into key and value pairs for the record, reads such pairs back with
 * checks, and holds options given now against recorded ones. Writer and reader must agree on each
 * key and the form of its value, or a record just written is refused when read. One table of
 * yes/no options serves all three steps; label and verify are handled apart in each. Problems come
 * back as text, "" meaning none.
 */
#include "engine/record/run_settings.h"

#include <utility>

#include "platform/dos/dos_names.h"

namespace {

const char* YesNo(bool on) { return on ? "yes" : "no"; }

// The options' keys, each with its place in the settings and the command
// line's name for it.
struct Flag {
  const char* key;
  const char* option;
  bool SetOptions::*member;
};
// A row added here is written, read and compared with no other change, but a record that lacks its
// key is then refused by SettingsFromPairs.
constexpr Flag kFlags[] = {
    {"recursive", "-r", &SetOptions::recursive},
    {"long-names", "--long-names", &SetOptions::long_names},
    {"keep-dates", "--keep-dates", &SetOptions::keep_dates},
    {"split", "--split", &SetOptions::split},
    {"deep-paths", "--deep-paths", &SetOptions::deep_paths},
};

}  // namespace

plat::RunSettingPairs SettingsPairs(const RunSettings& settings) {
  plat::RunSettingPairs pairs = {
      {"source", settings.source},
      {"source-form", settings.source_form},
      {"pattern", settings.pattern},
      {"copy", settings.copy_option},
      {"disk", settings.disk_option},
  };
  for (const Flag& flag : kFlags) pairs.emplace_back(flag.key, YesNo(settings.set.*flag.member));
  // The label's code page 437 capitals as UTF-8, as --label takes them.
  pairs.emplace_back("label", dos::Cp437ToUtf8(settings.set.label));
  pairs.emplace_back("verify", YesNo(settings.verify));
  pairs.emplace_back("destination", settings.destination);
  pairs.emplace_back("destination-form", settings.destination_form);
  pairs.emplace_back("format", settings.format);
  return pairs;
}

// The settings are reset first and filled even when a problem turns up, so they are fit for use
// only when "" comes back.
std::string SettingsFromPairs(const plat::RunSettingPairs& pairs, RunSettings& settings) {
  settings = {};
  // The first pair of a name wins where it comes twice; pairs with unknown names are passed over.
  auto find = [&](const char* key) -> const std::string* {
    for (const auto& [name, value] : pairs)
      if (name == key) return &value;
    return nullptr;
  };
  std::string problem;
  auto text = [&](const char* key, std::string& into) {
    const std::string* value = find(key);
    // Only the first problem is kept: with source and pattern both missing, the answer is "no
    // source".
    if (value == nullptr && problem.empty()) problem = std::string("no ") + key;
    if (value != nullptr) into = *value;
  };
  auto flag = [&](const char* key, bool& into) {
    const std::string* value = find(key);
    if ((value == nullptr || (*value != "yes" && *value != "no")) && problem.empty())
      problem = std::string(key) + " is neither yes nor no";
    into = value != nullptr && *value == "yes";
  };
  text("source", settings.source);
  text("source-form", settings.source_form);
  text("pattern", settings.pattern);
  text("copy", settings.copy_option);
  text("disk", settings.disk_option);
  for (const Flag& flag_key : kFlags) flag(flag_key.key, settings.set.*flag_key.member);
  std::string label;
  text("label", label);
  flag("verify", settings.verify);
  text("destination", settings.destination);
  text("destination-form", settings.destination_form);
  text("format", settings.format);
  if (!problem.empty()) return problem;
  if (!label.empty() && !dos::VolumeLabelOf(label, SetOptions::kMostLabelChars, settings.set.label))
    return "label is " + label;
  if (settings.copy_option != "NO DELETE" && settings.copy_option != "DELETE") return "copy is " + settings.copy_option;
  if (settings.disk_option != "EXPERT" && settings.disk_option != "STANDARD") return "disk is " + settings.disk_option;
  // The size is tested before [0] is read: "A" passes, "A:" and "a" do not.
  if (settings.destination.size() != 1 || settings.destination[0] < 'A' || settings.destination[0] > 'Z')
    return "destination is " + settings.destination;
  if (settings.source.size() < 3 || settings.source[1] != ':') return "source is " + settings.source;
  return "";
}

// Only what is given now is checked: -r against a run recorded without it answers "without -r",
// while a recorded -r that is not given again passes.
std::string OptionAgainstRecord(const SetOptions& given, bool verifyGiven, const RunSettings& recorded) {
  for (const Flag& flag : kFlags)
    if (given.*flag.member && !(recorded.set.*flag.member)) return std::string("without ") + flag.option;
  if (!given.label.empty() && recorded.set.label.empty()) return "without --label";
  if (!given.label.empty() && given.label != recorded.set.label)
    return "with --label \"" + dos::Cp437ToUtf8(recorded.set.label) + "\", not \"" + dos::Cp437ToUtf8(given.label) + "\"";
  if (verifyGiven && !recorded.verify) return "without --verify";
  return "";
}
