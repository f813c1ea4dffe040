// SSE2 forms of the VP6-style kernels. Each gives the plain form's results on the values that
// occur in decoding.
#include "video/Vp6Kernels.h"

namespace tvx {

// Stand-in: no SSE2 form is installed yet; every slot keeps its plain form.
void Vp6InstallVectorKernels(Vp6KernelSlots*) {}

}  // namespace tvx
