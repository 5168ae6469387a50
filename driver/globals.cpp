// Storage of the process-wide settings.
#include "driver/globals.h"

int verbose = 0;
int nframes = 0;
