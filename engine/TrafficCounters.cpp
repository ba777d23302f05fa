/*
 * Defines the single process-wide REZA_Traffic record that the traffic plugin and GetState update.
 */
#include "engine/REZA.h"

REZA_TrafficCounters REZA_Traffic;
