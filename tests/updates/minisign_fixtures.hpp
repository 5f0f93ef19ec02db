#pragma once
// Made by make_fixtures.sh with the minisign tool; do not edit.

namespace ambrelle::fixtures {

inline constexpr const char* kKeyA = R"fixture(untrusted comment: minisign public key 8E75B9B5499FF914
RWQU+Z9Jtbl1jshYDjgRaVP33ZdKua4Yxwa2zHxRYqYQ1UGVAXbD+dPj
)fixture";
inline constexpr const char* kKeyB = R"fixture(untrusted comment: minisign public key 383EF3D805038CF8
RWT4jAMF2PM+OH4vhhhlcM1jBtCoryw40gf98P7wfVg5+H4AH4JSaYcA
)fixture";
inline constexpr const char* kKeyABase64 = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEU3NUI5QjU0OTlGRjkxNApSV1FVK1o5SnRibDFqc2hZRGpnUmFWUDMzWmRLdWE0WXh3YTJ6SHhSWXFZUTFVR1ZBWGJEK2RQago=";
inline constexpr const char* kLegacySignature = R"fixture(untrusted comment: signature from a
RWQU+Z9Jtbl1jgfh4AT7gxqLxg73RfATixGNUrQG2CNoapOjqETPGRr22pmgwfPyOFk+MrOuEjzYpRcVixUQYo5KUXkSRkfZewk=
trusted comment: file:package legacy
Apl5iJa4EUfX4ZxdykKkR8J5K0inpenLTTAWrDiHVN4PbPa5NdTRtbsRIPsWj2PrfHYoLRe8mVWkSwF79PAvCA==
)fixture";
inline constexpr const char* kPrehashedSignature = R"fixture(untrusted comment: signature from a
RUQU+Z9Jtbl1jsSNiP71VsIY2A9Z+mIAZR1uyY+3IrE5TsScMF6I3Jq2CycpOS+u9wwaeZsx8B2NDLCKxFzMAf9I/9lv6KgNow4=
trusted comment: file:package prehashed
inol7sifq/eZc7KGUOLaha51KwyRyal83bkFd69c414MiJltefZqgzO/NsOuHgg5jS5+jcr2E9GA/8c+KRKkAQ==
)fixture";
inline constexpr const char* kOtherKeySignature = R"fixture(untrusted comment: signature from b
RUT4jAMF2PM+OKLQY0LTdKFbmpx223+dDpUvqweSnHEMmLslZVR0HPkJeYSiIHn7HJP6hgDhgBk4SMcRmo85pXBPguUDcoKzCgI=
trusted comment: file:package other key
0wc0Z4d+2wtDm3VPU0F0A/leoLaIuQB758YJlARAboSBtAGMUdTi2CuWCXALzV2awPJdvym8jxANIBTbd9RVBA==
)fixture";
inline constexpr const char* kReleaseSignature = R"fixture(untrusted comment: signature from a
RUQU+Z9Jtbl1jsSNiP71VsIY2A9Z+mIAZR1uyY+3IrE5TsScMF6I3Jq2CycpOS+u9wwaeZsx8B2NDLCKxFzMAf9I/9lv6KgNow4=
trusted comment: Ambrelle 1.1.0: Ambrelle-1.1.0-setup.exe
O5uojIQ2PPmzoxitz11onXMelHglZ5m8Bn8UiNs5AdSHKEYM1Cna/vc0xJ0FM9rYShFVcH2bMPKfsBt5pQExDA==
)fixture";
inline constexpr const char* kOlderReleaseSignature = R"fixture(untrusted comment: signature from a
RUQU+Z9Jtbl1jsSNiP71VsIY2A9Z+mIAZR1uyY+3IrE5TsScMF6I3Jq2CycpOS+u9wwaeZsx8B2NDLCKxFzMAf9I/9lv6KgNow4=
trusted comment: Ambrelle 1.0.5: Ambrelle-1.0.5-setup.exe
LA6rxFxop4L38UdjxbrLTZUlYGwQKt1aprJQkViqiqK4pTNAQQ/QJBw/YvTaftt6/hkI0sbIch77dQRaHJURAw==
)fixture";
inline constexpr const char* kOtherPackageSignature = R"fixture(untrusted comment: signature from a
RUQU+Z9Jtbl1jsSNiP71VsIY2A9Z+mIAZR1uyY+3IrE5TsScMF6I3Jq2CycpOS+u9wwaeZsx8B2NDLCKxFzMAf9I/9lv6KgNow4=
trusted comment: Ambrelle 1.1.0: Ambrelle-1.1.0-debug.exe
p0R8iWOayVyo2u2fU5czOlfpKdyaP2EVi3S0xztwPt6iD5LGRyJiTb8fQFmjZzlZ7ePxUoxl8yqtTtCn2NpmBA==
)fixture";

}  // namespace ambrelle::fixtures
