#include "config/settings.hpp"
namespace ambrelle { void normalize(Settings&) {} }
