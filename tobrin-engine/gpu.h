#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::engine {

// Where a model runs: the first dedicated GPU (else the CPU), the CPU, or the GPU
// with an index of the GPU list.
struct Accelerator {
    enum class Kind { Auto, Cpu, Gpu };
    Kind kind { Kind::Auto };
    std::uint32_t index { 0 }; // only for Gpu

    static Accelerator automatic() { return { Kind::Auto, 0 }; }
    static Accelerator cpu() { return { Kind::Cpu, 0 }; }
    static Accelerator gpu(std::uint32_t index) { return { Kind::Gpu, index }; }

    // The index counts only for Gpu.
    bool operator==(const Accelerator& other) const
    {
        return kind == other.kind && (kind != Kind::Gpu || index == other.index);
    }
};

// "Auto", "Cpu", "Gpu(1)": the form of the model-load log line.
std::string accelerator_debug_text(const Accelerator&);
// "auto", "cpu", "gpu:1": the page's form of the choice.
std::string accelerator_page_text(const Accelerator&);
// The settings' choice: the CPU without `use_gpu`, else the chosen GPU or Auto.
Accelerator accelerator_from_settings(bool use_gpu, std::optional<std::uint32_t> gpu_device);

struct GpuDevice {
    std::string name;
    std::string backend; // "Vulkan" for the device "Vulkan0"
    std::optional<std::string> vendor;
    std::uint32_t index { 0 }; // position among the GPUs of the registry
    bool integrated { false };
    std::optional<std::uint64_t> memory_total;
    std::optional<std::uint64_t> memory_free;

    bool operator==(const GpuDevice&) const = default;
};

struct GpuInfo {
    std::string name;
    std::uint32_t index { 0 };
    bool integrated { false };

    bool operator==(const GpuInfo&) const = default;
};

GpuInfo gpu_info(const GpuDevice&);

// What the compute back end's device registry reports of one device.
struct RegistryDevice {
    enum class Type { Cpu, Gpu, IntegratedGpu, Accelerator, Other };
    const char* name { nullptr };
    const char* description { nullptr };
    Type type { Type::Other };
    std::uint64_t memory_free { 0 };
    std::uint64_t memory_total { 0 };
};

class DeviceRegistry {
public:
    virtual ~DeviceRegistry() = default;
    virtual std::size_t device_count() const = 0;
    // None for a position the registry has no device at.
    virtual std::optional<RegistryDevice> device(std::size_t position) const = 0;
};

// ggml's registry: the back ends built into whisper.cpp.
std::unique_ptr<DeviceRegistry> ggml_device_registry();

// The registry's GPUs in its order; CPU and other devices are not listed.
std::vector<GpuDevice> list_gpu_devices(const DeviceRegistry&);
std::vector<GpuDevice> list_gpu_devices();

// A registry text trimmed of white space, invalid UTF-8 replaced; null gives "".
std::string trimmed_device_text(const char*);

// The vendor word for a display name, or none.
std::optional<std::string> gpu_vendor(std::string_view name);

// The GPU an accelerator stands for: none for Cpu; the first dedicated GPU for Auto
// and for a Gpu index that does not exist; none when there is no such GPU.
std::optional<GpuDevice> resolve_accelerator(const Accelerator&, const std::vector<GpuDevice>&);

} // namespace tobrin::engine
