// Which machine the program services act on. The services (support/machine.h) are free
// procedures, as a DOS program's instructions are; whoever starts a program hands them the
// machine it runs on, for as long as it runs, by binding it here.
#pragma once

namespace pc {
class Machine;
}

namespace support {

// Binds `machine` to the services while it lives; the machine bound before comes back after.
class MachineBinding {
  public:
    explicit MachineBinding(pc::Machine& machine);
    ~MachineBinding();
    MachineBinding(const MachineBinding&) = delete;
    MachineBinding& operator=(const MachineBinding&) = delete;

  private:
    pc::Machine* previous_;
};

} // namespace support
