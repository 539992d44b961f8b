/*
 * Checks how the engine turns a device registry into a list of GPUs, and how an accelerator choice
 * picks a device from that list. A fake registry feeds fixed devices, including one that cannot be
 * read, into the listing, whose result is compared field by field. The choice tests build their
 * own device lists, so they need no registry at all. The last test alone asks the real ggml
 * registry, and is skipped when a GPU back end is built in.
 */
#include "tobrin-engine/gpu.h"

#include <gtest/gtest.h>

namespace tobrin::engine {
namespace {

using Type = RegistryDevice::Type;

class FakeRegistry : public DeviceRegistry {
public:
    explicit FakeRegistry(std::vector<std::optional<RegistryDevice>> devices)
        : m_devices(std::move(devices))
    {
    }
    std::size_t device_count() const override { return m_devices.size(); }
    // A position past the end throws through at() instead of reading beyond the vector, so a
    // listing that overran device_count would fail its test.
    std::optional<RegistryDevice> device(std::size_t position) const override { return m_devices.at(position); }

private:
    std::vector<std::optional<RegistryDevice>> m_devices;
};

RegistryDevice device(const char* name, const char* description, Type type, std::uint64_t total = 0)
{
    // Half the total goes in just before the total itself, so 2 GiB (2ull << 30) yields 1 GiB
    // (1ull << 30) in the expected device below.
    return { name, description, type, total / 2, total };
}

TEST(GpuDevices, ListsOnlyGpusWithTheirOwnIndexes)
{
    // Registry positions 1 and 4 must become indexes 0 and 1: the CPU, the unreadable entry and
    // the accelerator are dropped without using up an index.
    FakeRegistry registry({
        device("CPU", "Intel Core i7", Type::Cpu),
        device("Vulkan0", "  Intel(R) UHD Graphics 620 ", Type::IntegratedGpu, 2ull << 30),
        std::nullopt,
        device("BLAS", "accelerate", Type::Accelerator),
        device("Vulkan12", "", Type::Gpu, 0),
    });
    auto gpus = list_gpu_devices(registry);
    ASSERT_EQ(gpus.size(), 2u);
    EXPECT_EQ(gpus[0], (GpuDevice { "Intel(R) UHD Graphics 620", "Vulkan", "Intel", 0, true, 2ull << 30, 1ull << 30 }));
    // An empty description falls back to the registry name, the digits of Vulkan12 are left out of
    // the back end, and a total of 0 becomes no memory figures rather than zeros.
    EXPECT_EQ(gpus[1], (GpuDevice { "Vulkan12", "Vulkan", std::nullopt, 1, false, std::nullopt, std::nullopt }));
}

TEST(GpuDevices, VendorFromTheDisplayName)
{
    struct Case {
        const char* name;
        std::optional<std::string> vendor;
    };
    const Case cases[] = {
        { "NVIDIA GeForce RTX 4070", "NVIDIA" },
        { "Quadro P2000", "NVIDIA" },
        { "AMD Radeon(TM) Graphics", "AMD" },
        { "Intel(R) Arc(TM) A770 Graphics", "Intel" },
        { "Arc(TM) A380", "Intel" },
        { "Mesa Intel Iris Xe", "Intel" },
        { "Apple M2", "Apple" },
        { "Adreno 740", "Qualcomm" },
        { "llvmpipe (LLVM 15.0.7, 256 bits)", "Software" },
        { "Microsoft Basic Render Driver", "Software" },
        { "Moore Threads MTT S80", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpu_vendor(c.name), c.vendor) << c.name;
}

TEST(GpuDevices, TrimsRegistryTexts)
{
    EXPECT_EQ(trimmed_device_text(nullptr), "");
    EXPECT_EQ(trimmed_device_text(" \tVulkan0\n"), "Vulkan0");
    // A lone 0xFF byte is not valid UTF-8 and becomes U+FFFD, which is the three bytes EF BF BD.
    EXPECT_EQ(trimmed_device_text("GPU\xFF"), "GPU\xEF\xBF\xBD");
    EXPECT_EQ(trimmed_device_text("\u00A0Radeon RX\u3000"), "Radeon RX");
}

TEST(Accelerator, ResolvesToADevice)
{
    GpuDevice integrated { "Intel UHD", "Vulkan", "Intel", 0, true, {}, {} };
    GpuDevice dedicated { "NVIDIA RTX", "Vulkan", "NVIDIA", 1, false, {}, {} };
    std::vector<GpuDevice> both { integrated, dedicated };
    std::vector<GpuDevice> integrated_only { integrated };

    EXPECT_EQ(resolve_accelerator(Accelerator::automatic(), both), dedicated);
    // Index 5 is not in the list, so the result is the same as for the automatic choice. An
    // integrated GPU is used only when its own index is asked for, as with gpu(0).
    EXPECT_EQ(resolve_accelerator(Accelerator::gpu(5), both), dedicated);
    EXPECT_EQ(resolve_accelerator(Accelerator::gpu(0), both), integrated);
    EXPECT_EQ(resolve_accelerator(Accelerator::cpu(), both), std::nullopt);
    EXPECT_EQ(resolve_accelerator(Accelerator::automatic(), integrated_only), std::nullopt);
    EXPECT_EQ(resolve_accelerator(Accelerator::gpu(0), integrated_only), integrated);
    EXPECT_EQ(resolve_accelerator(Accelerator::gpu(3), integrated_only), std::nullopt);
    EXPECT_EQ(resolve_accelerator(Accelerator::automatic(), {}), std::nullopt);
}

TEST(Accelerator, TextsEqualityAndSettings)
{
    EXPECT_EQ(accelerator_debug_text(Accelerator::automatic()), "Auto");
    EXPECT_EQ(accelerator_debug_text(Accelerator::cpu()), "Cpu");
    EXPECT_EQ(accelerator_debug_text(Accelerator::gpu(1)), "Gpu(1)");
    EXPECT_EQ(accelerator_page_text(Accelerator::gpu(2)), "gpu:2");
    EXPECT_EQ(accelerator_page_text(Accelerator::cpu()), "cpu");
    EXPECT_EQ(accelerator_page_text(Accelerator::automatic()), "auto");
    EXPECT_NE(Accelerator::gpu(1), Accelerator::gpu(2));
    // The index counts in a comparison only for the Gpu kind, so a leftover 7 does not make two
    // Cpu values differ.
    EXPECT_EQ((Accelerator { Accelerator::Kind::Cpu, 7 }), Accelerator::cpu());

    // Switching the GPU off wins over a stored index.
    EXPECT_EQ(accelerator_from_settings(false, 1), Accelerator::cpu());
    EXPECT_EQ(accelerator_from_settings(true, 1), Accelerator::gpu(1));
    EXPECT_EQ(accelerator_from_settings(true, std::nullopt), Accelerator::automatic());
}

TEST(GpuDevices, CpuOnlyBuildListsNoGpu)
{
    if (TOBRIN_GPU_BACKENDS)
        GTEST_SKIP() << "built with a GPU back end";
    // The registry holds the CPU device, which is never listed.
    auto registry = ggml_device_registry();
    EXPECT_GE(registry->device_count(), 1u);
    EXPECT_TRUE(list_gpu_devices().empty());
}

} // namespace
} // namespace tobrin::engine
