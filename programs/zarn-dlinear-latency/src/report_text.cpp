/*
 * Turns a finished run's context and summary into text, once for people and once as JSON. Both
 * forms are built by appending to one string, and share the helpers at the top for numbers, names
 * and the model's description. human_block rounds for reading, while run_json keeps nanosecond
 * times exact and writes null for many figures that do not apply. json_document wraps run_json and
 * adds the peak search's steps. Nothing here measures or prints: each function returns its text to
 * the caller.
 */
#include "report_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "file_model/file_model.hpp"
#include "machine/processor_label.hpp"
#include "model_file/tensor_names.hpp"
#include "percentile.hpp"

namespace zarn::latency {
namespace {

// snprintf bounds the write, so a text of more than 63 characters would be cut rather than overrun
// the buffer.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Nanoseconds as microseconds, exactly (three decimals).
std::string us_exact(std::int64_t nanoseconds) {
  // Adding 1000 and dropping the leading 1 keeps the zeros of the fraction: 12045 gives "12" and
  // "1045", hence 12.045. This needs a time of zero or more.
  return std::to_string(nanoseconds / 1000) + "." + std::to_string(1000 + nanoseconds % 1000).substr(1);
}

// %g drops trailing zeros, so 99.0 reads p99 and 99.9 reads p99.9.
std::string percentile_name(double p) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", p);
  return std::string("p") + text;
}

// Rounds to a whole number before grouping: 1234.5 becomes 1,235.
std::string rate(double qps) { return grouped(static_cast<std::uint64_t>(std::llround(qps))); }

// There is no default label, so a compiler can warn when a new scenario is left out; Server leaves
// the switch and takes the last return, which gives every path a value.
std::string_view scenario_name(Scenario scenario) {
  switch (scenario) {
    case Scenario::SingleStream:
      return "single-stream";
    case Scenario::MultiStream:
      return "multi-stream";
    case Scenario::Server:
      break;
  }
  return "server";
}

std::string_view rules_name(Rules rules) { return rules == Rules::LoadGen ? "loadgen" : "own"; }
std::string_view order_name(Order order) { return order == Order::Random ? "random" : "file"; }

// The dataset's name, or the model file's fields as zarn-dlinear-model's
// report line gives them.
std::string model_text(const RunContext& context) {
  const LatencyOptions& o = *context.options;
  // With options->model set, model_shape must hold a value, because it is read unchecked here and
  // in model_json.
  return o.model ? dlinear::model_fields(*o.model, *context.model_shape) : o.data;
}

std::string model_json(const RunContext& context) {
  const LatencyOptions& o = *context.options;
  if (!o.model) return "null";
  const dlinear::ModelShape& shape = *context.model_shape;
  std::string j = "{\"file\": " + json_string(*o.model);
  j += ", \"variant\": " + json_string(dlinear::variant_name(shape.variant));
  j += ", \"seq_len\": " + std::to_string(shape.seq_len) + ", \"pred_len\": " + std::to_string(shape.pred_len) +
       ", \"channels\": " + std::to_string(shape.channels);
  j += std::string(", \"individual\": ") + (shape.individual ? "true" : "false");
  // Only the DLinear variant reports a kernel size; for another the key stays, with null.
  j += ", \"kernel_size\": " +
       (shape.variant == dlinear::Variant::DLinear ? std::to_string(shape.kernel_size) : std::string("null"));
  return j + "}";
}

// Servers, batch limit and batch wait appear for the server scenario alone, and windows a query
// for multi-stream alone. The processor is asked of processor_label() here, whereas run_json
// prints context.processor.
std::string configuration_line(const RunContext& context) {
  const LatencyOptions& o = *context.options;
  std::string line =
      "zarn-dlinear-latency: " + std::string(scenario_name(o.scenario)) + ", " + model_text(context) + ", ";
  if (o.scenario == Scenario::Server) {
    line += std::to_string(context.servers) + " servers x " + std::to_string(o.threads) + " threads, max batch " +
            std::to_string(o.max_batch) + ", batch wait " + decimal_text(o.batch_wait_us) + " µs";
  } else {
    line += std::to_string(o.threads) + " threads";
    if (o.scenario == Scenario::MultiStream) line += ", " + std::to_string(o.samples_per_query) + " windows a query";
  }
  line += ", kernel " + context.kernel + ", " + machine::processor_label() + ", " + std::to_string(context.cores) +
          " cores";
  line += ", rules " + std::string(rules_name(o.rules)) + ", order " + std::string(order_name(o.order)) + "\n";
  return line;
}

std::string optional_us(const std::optional<std::int64_t>& ns) { return ns ? us_exact(*ns) : std::string("null"); }

}  // namespace

// Strips zeros, then a bare point: 0.5 goes from "0.500" to "0.5", and 1000 from "1000.000"
// through "1000." to "1000". The point is what stops the loop before the whole part's own zeros,
// so `decimals` must be at least 1.
std::string decimal_text(double value, int decimals) {
  std::string text = fixed(value, decimals);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in 123456 that is at i = 3. The test on i keeps one from leading the number.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  // The bytes must be unsigned: where char is signed, those from 0x80 up would be negative and
  // fall into the control character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // Six characters and the terminating null need seven bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Lines that would mean nothing for the run are left out or replaced by a reason, so readers of
// this text cannot count on a fixed number of lines.
std::string human_block(const RunContext& context, const Summary& s) {
  std::string block = configuration_line(context);
  if (s.partial()) block += "PARTIAL: interrupted; the figures cover what was measured until then\n";
  block += "queries      " + grouped(s.queries) + " in " + fixed(static_cast<double>(s.duration_ns) / 1e9, 3) + " s";
  if (s.offered_qps) block += ", offered " + rate(*s.offered_qps) + " q/s";
  block += ", achieved " + rate(s.achieved_qps) + " q/s\n";
  const Spread& l = s.latency;
  block += "latency µs   p50 " + three_figures_us(l.p50) + "  p90 " + three_figures_us(l.p90) + "  p95 " +
           three_figures_us(l.p95) + "  p99 " + three_figures_us(l.p99) + "  p99.9 " + three_figures_us(l.p999) +
           "  max " + three_figures_us(l.max) + "\n";
  block +=
      "queue µs     p50 " + three_figures_us(s.queue_wait.p50) + "  p99 " + three_figures_us(s.queue_wait.p99) + "\n";
  block += "service µs   p50 " + three_figures_us(s.service.p50) + "  p99 " + three_figures_us(s.service.p99) + "\n";
  // Shown for the server scenario only, as run_json also gives null for the others.
  if (s.scenario == Scenario::Server) block += "issuer lag   p99 " + three_figures_us(s.issuer_lag.p99) + " µs\n";
  block += "batch        mean " + fixed(s.batch_mean, 2) + "  p99 " + std::to_string(s.batch_p99) + "\n";
  const std::string name = percentile_name(s.percentile);
  block += "estimate     ";
  // The estimate is a bound at 99 % confidence, so the plain percentile of the measured values is
  // printed beside it. Without one, the line tells how many queries the run had and how many it
  // needed.
  if (s.estimate) {
    block += name + " <= " + three_figures_us(s.estimate->value) + " µs at 99 % confidence (" +
             grouped(s.estimate->over) + " queries above it; exact " + name + " " + three_figures_us(s.at_percentile) +
             " µs)\n";
  } else {
    block += "none: " + grouped(s.queries) + " queries, " + grouped(s.queries_needed) + " needed for a " + name + "\n";
  }
  block += "verdict      ";
  // The bound is tested separately below, since a verdict can be given without one.
  if (s.verdict == Verdict::None) {
    block += "none (no --bound-us)\n";
  } else {
    block += std::string(verdict_name(s.verdict)) + " at " + name;
    block += s.bound_us ? " against " + decimal_text(*s.bound_us) + " µs" : std::string(" without a bound");
    for (const Reason& reason : s.reasons) block += "; " + reason.text;
    block += "\n";
  }
  return block;
}

// A step may lack a percentile or a verdict; each is then skipped with its comma, and the outcome
// always ends the line.
std::string peak_step_line(std::size_t index, const PeakStep& step, double percentile) {
  std::string line = "find-peak step " + std::to_string(index) + ": " + rate(step.qps) + " q/s, ";
  if (step.at_percentile) line += percentile_name(percentile) + " " + three_figures_us(*step.at_percentile) + " µs, ";
  if (step.verdict) line += std::string(verdict_name(*step.verdict)) + ", ";
  return line + std::string(outcome_name(step.outcome)) + "\n";
}

// Each piece after the first brings its own leading comma, so a key can be added or made
// conditional without touching its neighbours. Most missing values are null under a key that
// stays, but the server settings and samples_per_query are absent altogether in other scenarios.
std::string run_json(const RunContext& context, const Summary& s) {
  const LatencyOptions& o = *context.options;
  const bool server = o.scenario == Scenario::Server;
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json_string(*text) : std::string("null");
  };
  auto spread = [](const Spread& v) {
    return "{\"p50\": " + us_exact(v.p50) + ", \"p90\": " + us_exact(v.p90) + ", \"p95\": " + us_exact(v.p95) +
           ", \"p99\": " + us_exact(v.p99) + ", \"p99.9\": " + us_exact(v.p999) + ", \"max\": " + us_exact(v.max) + "}";
  };
  std::string j = "{\"configuration\": {\"scenario\": " + json_string(scenario_name(o.scenario));
  j += ", \"rules\": " + json_string(rules_name(o.rules)) + ", \"order\": " + json_string(order_name(o.order));
  j += ", \"data\": " + (o.model ? std::string("null") : json_string(o.data)) + ", \"model\": " + model_json(context);
  j += ", \"windows\": " + json_string(o.windows);
  j += ", \"threads\": " + std::to_string(o.threads);
  if (server) {
    j += ", \"servers\": " + std::to_string(context.servers) + ", \"max_batch\": " + std::to_string(o.max_batch) +
         ", \"batch_wait_us\": " + fixed(o.batch_wait_us, 3) + ", \"seed\": " + std::to_string(o.seed);
  }
  if (o.scenario == Scenario::MultiStream) j += ", \"samples_per_query\": " + std::to_string(o.samples_per_query);
  // Under the LoadGen rules the same two options are reported as minimums, so only their key names
  // change.
  const bool floors = o.rules == Rules::LoadGen;
  j += std::string(floors ? ", \"min_duration_s\": " : ", \"duration_s\": ") + fixed(o.duration_s, 3);
  j += std::string(floors ? ", \"min_queries\": " : ", \"queries\": ") +
       (o.queries ? std::to_string(*o.queries) : std::string("null"));
  j += ", \"percentile\": " + fixed(s.percentile, 3);
  j += ", \"bound_us\": " + (s.bound_us ? fixed(*s.bound_us, 3) : std::string("null"));
  // The last brace closes the configuration object; what follows are the run's own keys.
  j += ", \"json\": " + text_or_null(o.json) + ", \"out\": " + text_or_null(o.out) +
       ", \"log\": " + text_or_null(o.log) + "}";
  j += ", \"processor\": " + json_string(context.processor) + ", \"cores\": " + std::to_string(context.cores);
  j += ", \"kernel\": " + json_string(context.kernel);
  j += ", \"partial\": " + std::string(s.partial() ? "true" : "false");
  // Nine decimals carry the duration down to the nanosecond: 1500000001 ns is written 1.500000001.
  j += ", \"queries\": " + std::to_string(s.queries) +
       ", \"duration_s\": " + fixed(static_cast<double>(s.duration_ns) / 1e9, 9);
  j += ", \"offered_qps\": " + (s.offered_qps ? fixed(*s.offered_qps, 3) : std::string("null"));
  j += ", \"achieved_qps\": " + fixed(s.achieved_qps, 3);
  j += ", \"latency_us\": " + spread(s.latency) + ", \"queue_wait_us\": " + spread(s.queue_wait) +
       ", \"service_us\": " + spread(s.service);
  j += ", \"issuer_lag_us\": " + (server ? spread(s.issuer_lag) : std::string("null"));
  j += ", \"batch_size\": {\"mean\": " + fixed(s.batch_mean, 3) + ", \"p99\": " + std::to_string(s.batch_p99) + "}";
  j += ", \"at_percentile_us\": " + us_exact(s.at_percentile);
  j += ", \"estimate\": ";
  // The confidence is a literal here and in human_block, not read from the estimate, so a change
  // of level must reach both.
  if (s.estimate) {
    j += "{\"value_us\": " + us_exact(s.estimate->value) + ", \"queries_above\": " + std::to_string(s.estimate->over) +
         ", \"confidence\": 0.99}";
  } else {
    j += "null";
  }
  j += ", \"queries_needed\": " + std::to_string(s.queries_needed);
  j += ", \"verdict\": " + (s.verdict == Verdict::None ? std::string("null") : json_string(verdict_name(s.verdict)));
  j += ", \"reasons\": [";
  for (std::size_t i = 0; i < s.reasons.size(); ++i) j += (i > 0 ? ", " : "") + json_string(s.reasons[i].text);
  j += "], \"histogram\": [";
  // Empty buckets are skipped, so the index cannot tell whether a comma is due; this flag does.
  bool first = true;
  for (std::size_t b = 0; b < BUCKETS; ++b) {
    if (s.histogram[b] == 0) continue;
    j += first ? "" : ", ";
    first = false;
    const std::int64_t high = bucket_high(b);
    // The last bucket's upper edge is written as null instead of a number.
    j += "{\"low_ns\": " + std::to_string(bucket_low(b)) +
         ", \"high_ns\": " + (b + 1 >= BUCKETS ? std::string("null") : std::to_string(high)) +
         ", \"count\": " + std::to_string(s.histogram[b]) + "}";
  }
  j += "]}";
  return j;
}

// A null `search` leaves the find_peak key out, which sets a plain run apart from a search that
// found no peak, where peak_qps is null.
std::string json_document(const RunContext& context, const Summary& summary, const PeakResult* search) {
  std::string j = "{\"program\": \"zarn-dlinear-latency\", \"run\": " + run_json(context, summary);
  if (search != nullptr) {
    auto rate_or_null = [](const std::optional<double>& qps) { return qps ? fixed(*qps, 3) : std::string("null"); };
    j += ", \"find_peak\": {\"steps\": [";
    for (std::size_t i = 0; i < search->steps.size(); ++i) {
      const PeakStep& step = search->steps[i];
      // The std::string is needed because two character literals cannot be joined with +.
      j += (i > 0 ? ", " : "") + std::string("{\"qps\": ") + fixed(step.qps, 3) +
           ", \"at_percentile_us\": " + optional_us(step.at_percentile) +
           ", \"verdict\": " + (step.verdict ? json_string(verdict_name(*step.verdict)) : std::string("null")) +
           ", \"outcome\": " + json_string(outcome_name(step.outcome)) + "}";
    }
    j += "], \"peak_qps\": " + rate_or_null(search->peak) + ", \"ceiling_qps\": " + rate_or_null(search->ceiling);
    j += ", \"partial\": " + std::string(search->partial ? "true" : "false") + "}";
  }
  // Only the whole document ends in a newline, since run_json's object is nested inside it.
  j += "}\n";
  return j;
}

}  // namespace zarn::latency
