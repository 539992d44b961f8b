/*
 * Turns a choice of accelerator into a concrete GPU, or into none, which stands for the CPU. The
 * registry is read through an interface, its GPUs are filtered and numbered into a list, and the
 * choice is then resolved against that list. An index therefore counts GPUs only, not registry
 * positions, and has a meaning only together with a list built from the same registry order.
 */
#include "tobrin-engine/gpu.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/engine_error.h"

#include <ggml-backend.h>

#include <array>
#include <fmt/format.h>

namespace tobrin::engine {

namespace {

// Holds no state of its own: each call asks ggml's global registry.
class GgmlRegistry final : public DeviceRegistry {
public:
    std::size_t device_count() const override { return ggml_backend_dev_count(); }

    std::optional<RegistryDevice> device(std::size_t position) const override
    {
        ggml_backend_dev_t device = ggml_backend_dev_get(position);
        if (device == nullptr)
            return std::nullopt;
        RegistryDevice result;
        // Name and description are ggml's own pointers, passed on without a copy;
        // `list_gpu_devices` turns them into strings.
        result.name = ggml_backend_dev_name(device);
        result.description = ggml_backend_dev_description(device);
        switch (ggml_backend_dev_type(device)) {
        case GGML_BACKEND_DEVICE_TYPE_CPU: result.type = RegistryDevice::Type::Cpu; break;
        case GGML_BACKEND_DEVICE_TYPE_GPU: result.type = RegistryDevice::Type::Gpu; break;
        case GGML_BACKEND_DEVICE_TYPE_IGPU: result.type = RegistryDevice::Type::IntegratedGpu; break;
        case GGML_BACKEND_DEVICE_TYPE_ACCEL: result.type = RegistryDevice::Type::Accelerator; break;
        default: result.type = RegistryDevice::Type::Other; break;
        }
        // Memory is asked for GPUs only: a CPU device answers with the machine's RAM
        // and costs a system call for nothing.
        if (result.type == RegistryDevice::Type::Gpu || result.type == RegistryDevice::Type::IntegratedGpu) {
            // Other device types keep the default zeros, and `list_gpu_devices` takes a zero total
            // to mean that the memory is unknown.
            std::size_t free = 0, total = 0;
            ggml_backend_dev_memory(device, &free, &total);
            result.memory_free = free;
            result.memory_total = total;
        }
        return result;
    }
};

} // namespace

std::string accelerator_debug_text(const Accelerator& accelerator)
{
    switch (accelerator.kind) {
    case Accelerator::Kind::Auto: return "Auto";
    case Accelerator::Kind::Cpu: return "Cpu";
    case Accelerator::Kind::Gpu: return fmt::format("Gpu({})", accelerator.index);
    }
    // Reached only with a value outside the enumeration, as every named kind returns above.
    return {};
}

std::string accelerator_page_text(const Accelerator& accelerator)
{
    switch (accelerator.kind) {
    case Accelerator::Kind::Auto: return "auto";
    case Accelerator::Kind::Cpu: return "cpu";
    case Accelerator::Kind::Gpu: return fmt::format("gpu:{}", accelerator.index);
    }
    return {};
}

Accelerator accelerator_from_settings(bool use_gpu, std::optional<std::uint32_t> gpu_device)
{
    // This test comes first, so a stored device number has no effect while the GPU is switched
    // off: false with device 1 gives the CPU.
    if (!use_gpu)
        return Accelerator::cpu();
    if (gpu_device)
        return Accelerator::gpu(*gpu_device);
    return Accelerator::automatic();
}

GpuInfo gpu_info(const GpuDevice& device)
{
    return { device.name, device.index, device.integrated };
}

std::string trimmed_device_text(const char* text)
{
    if (text == nullptr)
        return {};
    // Decoding comes before trimming, so the trimming works on valid UTF-8.
    std::string decoded = base::utf8_lossy(text);
    return std::string(base::trim_unicode_white_space(decoded));
}

std::optional<std::string> gpu_vendor(std::string_view name)
{
    struct Row {
        std::array<std::string_view, 4> words;
        std::string_view vendor;
    };
    // The words must be written in lowercase, because they are searched for in a lowered name.
    // Rows are tried from the top and the first hit wins, wherever in the name it occurs, so the
    // order matters for a name that fits two rows. Rows with fewer than four words are filled up
    // with empty ones, which the search has to skip: an empty word would be found in every name.
    static constexpr std::array<Row, 6> kRows { {
        { { "nvidia", "geforce", "quadro", "tesla" }, "NVIDIA" },
        { { "amd", "radeon" }, "AMD" },
        { { "intel", "iris", "uhd graphics", "arc(" }, "Intel" },
        { { "apple" }, "Apple" },
        { { "qualcomm", "adreno" }, "Qualcomm" },
        { { "llvmpipe", "swiftshader", "microsoft basic" }, "Software" },
    } };
    std::string lower = base::to_ascii_lowercase(name);
    for (const auto& row : kRows)
        for (auto word : row.words)
            if (!word.empty() && lower.find(word) != std::string::npos)
                return std::string(row.vendor);
    return std::nullopt;
}

std::vector<GpuDevice> list_gpu_devices(const DeviceRegistry& registry)
{
    std::vector<GpuDevice> devices;
    std::size_t count = registry.device_count();
    // Positions without a device and devices that are not GPUs are passed over and use up no
    // index. With a CPU, a GPU, an accelerator and an integrated GPU in the registry, positions 1
    // and 3 become indexes 0 and 1.
    for (std::size_t position = 0; position < count; ++position) {
        auto device = registry.device(position);
        if (!device)
            continue;
        bool integrated = device->type == RegistryDevice::Type::IntegratedGpu;
        if (device->type != RegistryDevice::Type::Gpu && !integrated)
            continue;
        std::string description = trimmed_device_text(device->description);
        std::string registry_name = trimmed_device_text(device->name);
        GpuDevice gpu;
        // The vendor is looked up in this display name, so the name has to be settled first.
        gpu.name = description.empty() ? registry_name : description;
        gpu.vendor = gpu_vendor(gpu.name);
        gpu.backend = registry_name;
        // Removes the device number, however many digits it has: "Vulkan0" and "Vulkan12" both
        // give "Vulkan". The check for an empty string stops the loop on a name made of digits
        // only.
        while (!gpu.backend.empty() && gpu.backend.back() >= '0' && gpu.backend.back() <= '9')
            gpu.backend.pop_back();
        // The size before the push is the position this GPU is about to take in the list.
        gpu.index = static_cast<std::uint32_t>(devices.size());
        gpu.integrated = integrated;
        // Total and free memory are set together or not at all, so a free value of zero means a
        // full device, not an unknown one.
        if (device->memory_total != 0) {
            gpu.memory_total = device->memory_total;
            gpu.memory_free = device->memory_free;
        }
        devices.push_back(std::move(gpu));
    }
    return devices;
}

std::unique_ptr<DeviceRegistry> ggml_device_registry()
{
    return std::make_unique<GgmlRegistry>();
}

std::vector<GpuDevice> list_gpu_devices()
{
    // The temporary registry lives until the call returns, and the resulting list holds its own
    // strings.
    return list_gpu_devices(GgmlRegistry());
}

// An integrated GPU is returned only when its index is asked for. With an integrated GPU at 0 and
// a dedicated one at 1, Auto gives 1, index 0 gives the integrated one, and index 5 falls back to
// 1.
std::optional<GpuDevice> resolve_accelerator(const Accelerator& accelerator, const std::vector<GpuDevice>& devices)
{
    auto first_dedicated = [&]() -> std::optional<GpuDevice> {
        for (const auto& device : devices)
            if (!device.integrated)
                return device;
        return std::nullopt;
    };
    switch (accelerator.kind) {
    case Accelerator::Kind::Cpu: return std::nullopt;
    case Accelerator::Kind::Auto: return first_dedicated();
    case Accelerator::Kind::Gpu:
        // Compares the stored index instead of using it as a position in the vector, so a number
        // past the end is harmless and a filtered list still resolves correctly.
        for (const auto& device : devices)
            if (device.index == accelerator.index)
                return device;
        return first_dedicated();
    }
    return std::nullopt;
}

} // namespace tobrin::engine
