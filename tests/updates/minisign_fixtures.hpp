#pragma once
// Made by make_fixtures.sh with the minisign tool; do not edit.

namespace ambrelle::fixtures {

inline constexpr const char* kKeyA = R"fixture(untrusted comment: minisign public key 1BB159FF7D77935B
RWRbk3d9/1mxGz4qRuF8TmAzw/oK3D2q0AzgwcJzW+y+uxDKVzNprLyq
)fixture";
inline constexpr const char* kKeyB = R"fixture(untrusted comment: minisign public key 371AE3DED392F22E
RWQu8pLT3uMaNzMawzAbuZIqdwNjxkW7zGIEnqcx1j+8bEehWhKxs3qI
)fixture";
inline constexpr const char* kKeyABase64 = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUJCMTU5RkY3RDc3OTM1QgpSV1JiazNkOS8xbXhHejRxUnVGOFRtQXp3L29LM0QycTBBemd3Y0p6Vyt5K3V4REtWek5wckx5cQo=";
inline constexpr const char* kLegacySignature = R"fixture(untrusted comment: signature from a
RWRbk3d9/1mxGw+h2owpjvtCogKYW97HzZZYRNyqBxHGf/0MpCO/k/GrZJu5spv+S5N6ISV6aGOF5QMGKnGJ9JAlKYME8AgQ7QU=
trusted comment: file:package legacy
/by8V50O1K2OsmZdssfIjYIrnSjQNKS/frhr4JFlO1yMKtsHp7L6JnvAfJQ1DD/BJErCNDDZIvJhAlVMkNriBA==
)fixture";
inline constexpr const char* kPrehashedSignature = R"fixture(untrusted comment: signature from a
RURbk3d9/1mxG/QWnP9MuunPANDlOhkuD7bCzW91rRbMnmlG10U1IpLZsWs0w8oSHmNBIkSC1bYyrEoHNo10NVYZoPDladTBYgE=
trusted comment: file:package prehashed
bL+TSQ90j15cGfUSF8AnYPcF0rigzQSo6uRGaWeV6rELx/fw0965Yw7XuSXmek6++HDODo3C3d+wAhydfMBMBg==
)fixture";
inline constexpr const char* kOtherKeySignature = R"fixture(untrusted comment: signature from b
RUQu8pLT3uMaN8s+dKkkvBpV1yBEYr72dSuDVPM5sFad/Esl6tl1WLvle3v9wd9wPDjGb5YcHfhKRQi/fD5Rtw5D5vRda05YiAc=
trusted comment: file:package other key
1Ikm3q4bsjyBZpBpbsQiNglBAfI5fKVSFUBfv4po3M3t9E6Hk0ei1uRQDOu24fTDMwEyALj0hCCciEyXG5JvCA==
)fixture";

}  // namespace ambrelle::fixtures
