#pragma once
// Source-file texts that the profile errors carry.
namespace Korvath::Profile {
inline constexpr const char16_t* kMemoryProfileFile = u"common\\lib\\framework\\profile\\src\\memoryprofile";
inline constexpr const char16_t* kProxyProfileFile = u"common\\lib\\framework\\profile\\src\\proxyprofile";
inline constexpr const char16_t* kRegistryProfileFile = u"common\\lib\\framework\\profile\\src\\registryprofile";
inline constexpr const char16_t* kXmlProfileFile = u"common\\lib\\framework\\profile\\src\\xmlprofile";
inline constexpr const char16_t* kConvFile = u"common\\lib\\framework\\profile\\src\\conv";
inline constexpr const char16_t* kConverterFile = u"common\\lib\\framework\\profile\\src\\converter";
}  // namespace Korvath::Profile
