/*
 * Holds a process-wide vector of raw device pointers and fires an event with a freshly built
 * interface list after each registration or removal. Initialization creates the vector and the
 * event and points both hooks at the routines here. Outside that span the pointers are null, so a
 * call changes nothing and announces nothing.
 */
#include "tarnix/uTarnixStackDeviceList.h"

#include "tarnix/uTarnixStackDevice.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace rodi {

TTarnixDeviceHook DeviceCreatedHook = nullptr;
TTarnixDeviceHook DeviceDestroyedHook = nullptr;

namespace {
// Devices are created and destroyed on one thread at a time, so the register needs no lock of its own.
// It does not own the devices: they leave it from their own teardown.
std::vector<TTarnixStackDevice*>* TarnixDeviceList = nullptr;
TevnterTarnixDeviceListChanged* DeviceListChanged = nullptr;

TRef<IInterfaceList> BuildDeviceList() {
    TRef<IInterfaceList> devices = NewInterfaceList();
    if (TarnixDeviceList)
        for (TTarnixStackDevice* device : *TarnixDeviceList)
            devices->Add(static_cast<IInterface*>(device));
    return devices;
}

void AnnounceChange() {
    if (!DeviceListChanged)
        return;
    TRef<IInterfaceList> devices = BuildDeviceList();
    DeviceListChanged->Fire(devices.get());
}
} // namespace

TevnterTarnixDeviceListChanged* OnDeviceListChanged() {
    return DeviceListChanged;
}

void DeviceCreated(TTarnixStackDevice* Device) {
    if (TarnixDeviceList)
        TarnixDeviceList->push_back(Device);
    AnnounceChange();
}

void DeviceDestroyed(TTarnixStackDevice* Device) {
    if (TarnixDeviceList) {
        // The device leaves the vector before the announcement, so handlers are not handed an
        // object that is being torn down.
        auto it = std::find(TarnixDeviceList->begin(), TarnixDeviceList->end(), Device);
        if (it != TarnixDeviceList->end())
            TarnixDeviceList->erase(it);
    }
    AnnounceChange();
}

void uTarnixStackDeviceList_Initialization() {
    if (!TarnixDeviceList)
        TarnixDeviceList = new std::vector<TTarnixStackDevice*>();
    DeviceCreatedHook = &DeviceCreated;
    DeviceDestroyedHook = &DeviceDestroyed;
    if (!DeviceListChanged)
        DeviceListChanged = new TevnterTarnixDeviceListChanged();
}

void uTarnixStackDeviceList_Finalization() {
    // The hooks go first, so devices stop calling in before the storage disappears. Each pointer
    // is null before its object is deleted, which also makes a repeated finalization harmless.
    DeviceCreatedHook = nullptr;
    DeviceDestroyedHook = nullptr;
    delete std::exchange(TarnixDeviceList, nullptr);
    delete std::exchange(DeviceListChanged, nullptr);
}

} // namespace rodi
