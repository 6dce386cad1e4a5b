// The store interfaces and store types: store.h (KVStore, cache layers,
// committing stores, multistores, trace context), commit_id.h, pruning.h,
// upgrades.h, gas.h (gas meters) and validity.h (key and value checks,
// prefix bounds and prefix iteration, KVPair).
#pragma once

#include "framework/chain-app/store/types/commit_id.h"
#include "framework/chain-app/store/types/gas.h"
#include "framework/chain-app/store/types/pruning.h"
#include "framework/chain-app/store/types/store.h"
#include "framework/chain-app/store/types/upgrades.h"
#include "framework/chain-app/store/types/validity.h"
