// module_parameters.h - reading and writing the fixed-size object
// parameters of the module classes.
#ifndef VXMACHINELEARNINGMODEL_MODULE_PARAMETERS_H
#define VXMACHINELEARNINGMODEL_MODULE_PARAMETERS_H

#include <cstdint>

#include "VxCom.h"

// Copies exactly `fieldSize` bytes into `field`; another size: 0x98110705.
VxResult WriteFixedPara(void* field, uint32_t fieldSize, uint32_t size, const void* data);
// As WriteFixedPara, then the last byte is set to zero, so the text always
// ends inside its field.
VxResult WriteTextPara(char* field, uint32_t fieldSize, uint32_t size, const void* data);
// Overwrites `size` bytes so that the compiler cannot drop the stores.
void WipeBytes(void* field, uint32_t size);
// Length of the zero-terminated text in a field of `fieldSize` bytes.
uint32_t TextParaLength(const char* field, uint32_t fieldSize);

#endif  // VXMACHINELEARNINGMODEL_MODULE_PARAMETERS_H
