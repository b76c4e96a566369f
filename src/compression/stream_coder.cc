#include "compression/stream_coder.h"

namespace daruze::compression {

void StreamCoder::CompressStream(CoderChannel& channel) { (void)channel; (void)platform_; }
void StreamCoder::ExpandStream(CoderChannel& channel) { (void)channel; }

}  // namespace daruze::compression
