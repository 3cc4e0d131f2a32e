#include "variable.h"

ClientConfig clientConfig;
