#include "model_file/model_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstring>

#include "cli/src/lib/descriptor_io.hpp"
#include "cli/src/lib/files.hpp"
#include "model_file/header.hpp"

namespace zarn::dlinear {

static_assert(std::endian::native == std::endian::little, "tensors are read without byte swapping");

namespace {

using Failure = std::string;

// The file's bytes, front to back.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // The next bytes.size() bytes, or why they could not be read.
  virtual std::optional<Failure> read(std::span<std::byte> bytes) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<Failure> read(std::span<std::byte> bytes) override {
    // The loader asks only for what the size it was given holds.
    std::memcpy(bytes.data(), bytes_.data() + next_, bytes.size());
    next_ += bytes.size();
    return std::nullopt;
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t next_ = 0;
};

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  std::optional<Failure> read(std::span<std::byte> bytes) override {
    // A file that shrinks meanwhile ends early: "failed to fill whole buffer".
    if (auto error = read_exact(fd_, bytes)) return describe(*error);
    return std::nullopt;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

constexpr std::uint64_t LENGTH_BYTES = 8;

}  // namespace

// Builds a LoadedModel from a source (a friend, so the model keeps no setters).
class ModelFileLoader {
  using Free = LoadedModel::Free;

 public:
  static std::variant<LoadedModel, Failure> load(ByteSource& source) {
    const std::uint64_t size = source.size();
    if (size < LENGTH_BYTES) {
      return Failure("truncated: " + std::to_string(size) + " bytes, less than the 8-byte header length");
    }
    std::uint64_t header_bytes = 0;
    if (auto failure = source.read(std::as_writable_bytes(std::span(&header_bytes, 1)))) return *failure;
    if (header_bytes > size - LENGTH_BYTES) {
      return Failure("not a model file, or truncated: header length " + std::to_string(header_bytes) + " exceeds the " +
                     std::to_string(size - LENGTH_BYTES) + " bytes after it");
    }
    // malloc, not operator new: running out of memory here is the file's
    // fault, reported as such, not the program's.
    const std::unique_ptr<char, Free> text(static_cast<char*>(std::malloc(header_bytes == 0 ? 1 : header_bytes)));
    if (!text) return Failure("cannot allocate " + std::to_string(header_bytes) + " bytes for the header");
    if (auto failure = source.read(std::as_writable_bytes(std::span(text.get(), header_bytes)))) return *failure;

    auto parsed = parse_header(std::string_view(text.get(), header_bytes), size - LENGTH_BYTES - header_bytes);
    if (auto* failure = std::get_if<Failure>(&parsed)) return *failure;
    const HeaderLayout& layout = std::get<HeaderLayout>(parsed);
    const ModelShape& shape = layout.shape;

    LoadedModel model;
    model.shape_ = shape;
    // parse_header has checked that these sizes neither overflow nor exceed
    // the data section, so what is allocated is bounded by the file.
    const std::size_t weights = shape.head_count() * shape.pred_len * shape.seq_len;
    const std::size_t biases = shape.head_count() * shape.pred_len;
    for (std::size_t kind = 0; kind < shape.head_kinds(); ++kind) {
      if (auto failure = allocate(model.weight_[kind], weights)) return *failure;
      if (auto failure = allocate(model.bias_[kind], biases)) return *failure;
    }
    // The places cover the data section in order, so it is read front to back.
    for (const TensorPlace& place : layout.places) {
      const TensorId& id = place.id;
      float* destination = id.is_weight ? model.weight_[id.kind].get() + id.head * shape.pred_len * shape.seq_len
                                        : model.bias_[id.kind].get() + id.head * shape.pred_len;
      const std::span bytes(reinterpret_cast<std::byte*>(destination), place.end - place.begin);
      if (auto failure = source.read(bytes)) return *failure;
    }
    return model;
  }

 private:
  static std::optional<Failure> allocate(LoadedModel::Floats& floats, std::size_t count) {
    // Whole cache lines, so vector loads of a row's tail stay in the block.
    constexpr std::size_t ALIGNMENT = 64;
    const std::size_t bytes = (count * sizeof(float) + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
    floats.reset(static_cast<float*>(std::aligned_alloc(ALIGNMENT, bytes)));
    if (!floats) return Failure("cannot allocate " + std::to_string(bytes) + " bytes for the tensors");
    return std::nullopt;
  }
};

ModelTensors LoadedModel::tensors() const noexcept {
  ModelTensors tensors;
  for (std::size_t kind = 0; kind < 2; ++kind) tensors.head[kind] = {weight_[kind].get(), bias_[kind].get()};
  return tensors;
}

std::variant<LoadedModel, std::string> read_model_file(const std::string& path) {
  // O_NONBLOCK: a named pipe with no writer must not hang the open; it has
  // size 0 and is refused as truncated.
  const Opened opened = open_restarting(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (opened.error) return path + ": " + describe(*opened.error);
  const int flags = ::fcntl(opened.fd, F_GETFL);
  if (flags != -1) ::fcntl(opened.fd, F_SETFL, flags & ~O_NONBLOCK);
  FileSource source(opened.fd, size_of_open_file(opened.fd));
  auto loaded = ModelFileLoader::load(source);
  if (auto* failure = std::get_if<Failure>(&loaded)) return path + ": " + *failure;
  return loaded;
}

std::variant<LoadedModel, std::string> parse_model_bytes(std::span<const std::byte> bytes) {
  MemorySource source(bytes);
  return ModelFileLoader::load(source);
}

}  // namespace zarn::dlinear
