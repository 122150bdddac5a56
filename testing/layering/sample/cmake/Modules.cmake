# A two-layer sample: the lower library reaches up into the higher one.
trevalo_library(low
   FOLDERS low
   SYSTEM_DEPS m)
trevalo_library(high
   FOLDERS high
   DEPS low)
