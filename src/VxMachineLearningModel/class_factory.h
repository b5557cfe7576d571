// class_factory.h - the module's class factory: enumerates, names and
// creates the three module classes.
//
// The table in factory index order:
//   0 {45EB62BB-833F-409F-9313-B42BCE94FADF} CVxMachineLearningModel
//   1 {09EFB43D-82EF-4E37-964A-183386223882} CVxMachineLearningModelCycal
//   2 {2526ABD3-BFEB-4D82-B2F7-745AE82760A2} CVxKWYMachineLearningModel
#ifndef VXMACHINELEARNINGMODEL_CLASS_FACTORY_H
#define VXMACHINELEARNINGMODEL_CLASS_FACTORY_H

#include <cstdint>

#include "VxCom.h"

// Operation 0 writes the class id of `index` (1 past the last); 1 creates
// the class of *classId and hands out interface *iid; 2 hands out the class
// name (static text); 3 answers 0x98110709 for the three classes. Null
// classId, operation 1 without iid or object, operation 2 without
// className: 0x80004003. Unknown class ids and operations: 0x9811071C.
VxResult ClassFactory(uint32_t operation, uint32_t index, VxGuid* classId, const VxGuid* iid, void** object,
                      const char** className);

// Creates the class `classId` and queries `iid` from it into *object (the
// query's reference is the only one). No memory: 0x9811070A; unknown class:
// 0x9811071C; a refused query destroys the object again and is returned.
VxResult CreateModuleObject(const VxGuid& classId, const VxGuid& iid, void** object);

// Number of classes in the table.
uint32_t ModuleClassCount();

#endif  // VXMACHINELEARNINGMODEL_CLASS_FACTORY_H
