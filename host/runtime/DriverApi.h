#ifndef VANTRELL_HOST_DRIVERAPI_H
#define VANTRELL_HOST_DRIVERAPI_H

#include "vantrell.h"

namespace host {

// The driver's exported functions, as the host calls them: resolved by name
// from the loaded library (DriverLibrary), or filled in by a test with a fake.
struct DriverApi {
    decltype(&::QueryDriverVersion) QueryDriverVersion = nullptr;
    decltype(&::QueryQtVersion) QueryQtVersion = nullptr;
    decltype(&::SetComInfo) SetComInfo = nullptr;
    decltype(&::FlashLocalRegister) FlashLocalRegister = nullptr;
    decltype(&::RegistCallBackFuncIntf) RegistCallBackFuncIntf = nullptr;
    decltype(&::QueryFinishFlag) QueryFinishFlag = nullptr;
    decltype(&::ComCommunication) ComCommunication = nullptr;
    decltype(&::DataCom) DataCom = nullptr;
    decltype(&::PLCAddressChangeIntef) PLCAddressChangeIntef = nullptr;
    decltype(&::ReCreatReadVarList) ReCreatReadVarList = nullptr;
    decltype(&::AddListReadVar) AddListReadVar = nullptr;
    decltype(&::AddListWriteVar) AddListWriteVar = nullptr;
    decltype(&::AddListOnceReadVar) AddListOnceReadVar = nullptr;
    decltype(&::GetRegisterData) GetRegisterData = nullptr;
    decltype(&::SetRegisterData) SetRegisterData = nullptr;
};

} // namespace host

#endif
