/*
 * Turns the text of /proc/cpuinfo into one label by reducing it to the first CPU's key and value
 * pairs, then looking those up in constant tables expanded from the kind lists. The name before
 * the brackets comes from the model name, else the maker, else "unknown"; the brackets hold the
 * kind and its numbers, and are left out when neither the x86 nor the Arm numbers can be read. The
 * overload without arguments only supplies this machine's text, so the parsing can be tested on
 * any string.
 */
#include "machine/processor_label.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "machine/processor_kinds.hpp"

namespace zarn::machine {
namespace {

// The stepping bounds are inclusive, and 0 to 255 stands for any stepping, even one not reported.
struct X86Kind {
  std::string_view vendor;
  int family, model, lowest_stepping, highest_stepping;
  std::string_view name;
};
// The vendor is stringized here, so the list must give it as a bare word, while the name is
// already a quoted string.
#define ZARN_X86_ENTRY(vendor, family, model, low, high, name) X86Kind{#vendor, family, model, low, high, name},
constexpr X86Kind X86_KINDS[] = {ZARN_X86_KINDS(ZARN_X86_ENTRY)};
#undef ZARN_X86_ENTRY

struct ArmKind {
  int implementer, part;
  std::string_view name;
};
#define ZARN_ARM_ENTRY(implementer, part, name) ArmKind{implementer, part, name},
constexpr ArmKind ARM_KINDS[] = {ZARN_ARM_KINDS(ZARN_ARM_ENTRY)};
#undef ZARN_ARM_ENTRY
// Makers reuse ArmKind with part 0, which is never compared.
#define ZARN_IMPLEMENTER_ENTRY(implementer, name) ArmKind{implementer, 0, name},
constexpr ArmKind ARM_IMPLEMENTERS[] = {ZARN_ARM_IMPLEMENTERS(ZARN_IMPLEMENTER_ENTRY)};
#undef ZARN_IMPLEMENTER_ENTRY

using Fields = std::map<std::string, std::string, std::less<>>;

std::string trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

// The first CPU's fields: up to the blank line that ends its block.
Fields first_cpu(std::string_view cpuinfo) {
  Fields fields;
  std::istringstream lines{std::string(cpuinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // Blank lines ahead of the first field are skipped; only one after a field ends the block.
    if (trimmed(line).empty()) {
      if (!fields.empty()) break;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The split is at the first colon, so a value may hold more of them. emplace keeps the first
    // value of a repeated key.
    fields.emplace(trimmed(std::string_view(line).substr(0, colon)), trimmed(std::string_view(line).substr(colon + 1)));
  }
  return fields;
}

// A whole number in that base (10, or 16 with an optional 0x), or nothing.
std::optional<int> number(const Fields& fields, std::string_view key, int base) {
  const auto found = fields.find(key);
  if (found == fields.end() || found->second.empty()) return std::nullopt;
  std::string text = found->second;
  // The prefix goes only when something follows it: "0x41" becomes "41", while a bare "0x" stays
  // and fails on its x.
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    // 99 exceeds both bases, so one test below turns away stray characters and, in base 10, the
    // letters too.
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::string hex(int value, int digits) {
  char text[16];
  // The digits are a minimum width: 1 in two digits gives "01", and 0xd0c in three gives "d0c".
  std::snprintf(text, sizeof text, "%0*x", digits, static_cast<unsigned>(value));
  return text;
}

std::string named(std::string_view name, const std::string& numbers) {
  return name.empty() ? numbers : std::string(name) + ", " + numbers;
}

// "Zen 3, family 19h model 01h stepping 1", "Neoverse N1, implementer 41h part d0ch", or nothing.
std::optional<std::string> kind(const Fields& fields) {
  // cpuinfo prints these in decimal, while the table and the label use hex: family 25 matches 0x19
  // and shows as 19h.
  const auto family = number(fields, "cpu family", 10), model = number(fields, "model", 10);
  if (family && model) {
    const auto stepping = number(fields, "stepping", 10);
    const auto vendor = fields.find("vendor_id");
    std::string_view name;
    for (const X86Kind& k : X86_KINDS) {
      const bool any_stepping = k.lowest_stepping == 0 && k.highest_stepping == 255;
      // An entry with a narrower range needs a reported stepping: model 85 with stepping 7 falls
      // in 5 to 7, Cascade Lake, but with none it matches neither design and only its numbers are
      // shown.
      if (vendor != fields.end() && k.vendor == vendor->second && k.family == *family && k.model == *model &&
          (any_stepping || (stepping && *stepping >= k.lowest_stepping && *stepping <= k.highest_stepping))) {
        name = k.name;
        break;
      }
    }
    return named(name, "family " + hex(*family, 2) + "h model " + hex(*model, 2) + "h" +
                           (stepping ? " stepping " + std::to_string(*stepping) : ""));
  }
  // Reached only when the x86 family or model is absent or unreadable.
  const auto implementer = number(fields, "CPU implementer", 16), part = number(fields, "CPU part", 16);
  if (implementer && part) {
    std::string_view name;
    for (const ArmKind& k : ARM_KINDS) {
      if (k.implementer == *implementer && k.part == *part) name = k.name;
    }
    return named(name, "implementer " + hex(*implementer, 2) + "h part " + hex(*part, 3) + "h");
  }
  return std::nullopt;
}

}  // namespace

std::string processor_label(std::string_view cpuinfo) {
  const Fields fields = first_cpu(cpuinfo);
  std::string model;
  if (const auto found = fields.find("model name"); found != fields.end()) model = found->second;
  // The maker stands in only for a missing or empty model name; an implementer outside the list
  // leaves it empty for the fallback below.
  if (model.empty()) {
    if (const auto implementer = number(fields, "CPU implementer", 16)) {
      for (const ArmKind& k : ARM_IMPLEMENTERS) {
        if (k.implementer == *implementer) model = k.name;
      }
    }
  }
  if (model.empty()) model = "unknown";
  const std::optional<std::string> k = kind(fields);
  return k ? model + " (" + *k + ")" : model;
}

// A file that cannot be opened leaves the text empty, which gives "unknown" rather than an error.
std::string processor_label() {
  std::ifstream file("/proc/cpuinfo");
  std::ostringstream text;
  text << file.rdbuf();
  return processor_label(text.str());
}

}  // namespace zarn::machine
