// A library that gets the interface wrong on purpose, for the test of the
// export check: SetRegisterData is missing, two helpers leak out.
#define DECOY extern "C" __attribute__((visibility("default"))) void

DECOY QueryDriverVersion() {}
DECOY QueryQtVersion() {}
DECOY SetComInfo() {}
DECOY FlashLocalRegister() {}
DECOY RegistCallBackFuncIntf() {}
DECOY QueryFinishFlag() {}
DECOY ComCommunication() {}
DECOY DataCom() {}
DECOY PLCAddressChangeIntef() {}
DECOY ReCreatReadVarList() {}
DECOY AddListReadVar() {}
DECOY AddListWriteVar() {}
DECOY AddListOnceReadVar() {}
DECOY GetRegisterData() {}
DECOY StrayHelper() {}

__attribute__((visibility("default"))) int StrayCppHelper(int value)
{
    return value + 1;
}

class Vantrell {
public:
    __attribute__((visibility("default"))) Vantrell();
};

Vantrell::Vantrell() = default;
