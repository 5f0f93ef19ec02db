// The one place the build's update settings enter the program.

#include "updates/update_service.hpp"

namespace ambrelle {

UpdateConfig built_in_update_config() {
  UpdateConfig config;
  config.endpoints = {std::string(AMBRELLE_UPDATE_SITE) + std::string(kSiteManifestPath),
                      std::string(AMBRELLE_UPDATE_BUCKET) + std::string(kBucketManifestPath)};
  config.public_key = AMBRELLE_UPDATE_PUBLIC_KEY;
  return config;
}

}  // namespace ambrelle
