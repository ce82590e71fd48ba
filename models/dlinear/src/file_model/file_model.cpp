#include "file_model/file_model.hpp"

#include <cstdlib>
#include <memory>

#include "cli/src/lib/exit.hpp"
#include "model/model_engine.hpp"
#include "model_file/model_file.hpp"
#include "model_file/tensor_names.hpp"

namespace zarn::dlinear {
namespace {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string model_fields(const std::string& path, const ModelShape& shape) {
  std::string fields = "model=" + path;
  fields += " variant=";
  fields += variant_name(shape.variant);
  fields += " L=" + std::to_string(shape.seq_len);
  fields += " H=" + std::to_string(shape.pred_len);
  fields += " C=" + std::to_string(shape.channels);
  fields += shape.individual ? " individual=true" : " individual=false";
  if (shape.variant == Variant::DLinear) fields += " k=" + std::to_string(shape.kernel_size);
  return fields;
}

PlacedFileModel open_placed_file_model(const std::string& path) {
  auto read = read_model_file(path);
  if (auto* failure = std::get_if<std::string>(&read)) exit_error(*failure);
  // Shared, because the factories are copyable functions; the engine copies
  // the tensors into its own layout when it builds.
  const auto model = std::make_shared<const LoadedModel>(std::get<LoadedModel>(std::move(read)));
  const ModelShape& shape = model->shape();
  const std::string refusal = shape_refusal(shape);
  if (!refusal.empty()) exit_error(path + ": cannot run this model: " + refusal);
  // ZARN_CPUS's list, or when it is empty the pool's default placement, as
  // the built-in factory does; a list given by the caller, or none.
  // A model the engine cannot run (one whose working memory exceeds the
  // machine's, say) is the file's fault, and its line names the file.
  auto build_pinned = [model, path](std::uint64_t threads, std::string_view cpu_list, bool place_by_default) {
    FactoryResult built = build_shaped_model(model->shape(), model->tensors(), threads, environment("ZARN_KERNEL"),
                                             cpu_list, place_by_default);
    if (built.failure.starts_with("cannot run this model")) built.failure = path + ": " + built.failure;
    return built;
  };
  return PlacedFileModel{
      .shape = shape,
      .model =
          FileModel{
              .input_len = shape.seq_len * shape.channels,
              .output_len = shape.pred_len * shape.channels,
              .fields = model_fields(path, shape),
              .build = [build_pinned](
                           std::uint64_t threads) { return build_pinned(threads, environment("ZARN_CPUS"), true); },
          },
      .build_on = [build_pinned](std::uint64_t threads,
                                 std::string_view cpu_list) { return build_pinned(threads, cpu_list, false); },
  };
}

FileModel open_file_model(const std::string& path) { return open_placed_file_model(path).model; }

}  // namespace zarn::dlinear
