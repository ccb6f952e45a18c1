/*
 * Counts the live ExactReads objects on each thread; Active is true while that count is above
 * zero.
 */
#include "engine/StorageDevice/ExactReads.h"

namespace {

thread_local int t_exactReads = 0;

}  // namespace

ExactReads::ExactReads() {
    ++t_exactReads;
}

ExactReads::~ExactReads() {
    --t_exactReads;
}

bool ExactReads::Active() {
    return t_exactReads > 0;
}
