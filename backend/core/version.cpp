#include "backend/core/version.hpp"
