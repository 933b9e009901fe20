#pragma once
// The process-wide register of every live Tarnix device object, whatever stack it belongs to, and the
// event that announces each change of it. Devices enter and leave through two hooks that the device
// class calls from its construction and its teardown; the unit sets the hooks while it runs.
#include "foundation/uEventer.h"
#include "platform/InterfaceList.h"

namespace rodi {

class TTarnixStackDevice;

// A plain routine taking the device object.
using TTarnixDeviceHook = void (*)(TTarnixStackDevice* Device);

// Handlers receive every registered device, as generic interface references in register order. The list
// lives for the firing; a handler that keeps it takes its own reference.
using TTarnixDeviceListEvent = TMethod<IInterfaceList*>;
class TevnterTarnixDeviceListChanged : public TTypedEventer<IInterfaceList*> {};

// Called by every device at the end of its construction / first in its teardown; empty outside the
// unit's lifetime.
extern TTarnixDeviceHook DeviceCreatedHook;
extern TTarnixDeviceHook DeviceDestroyedHook;

// The change event; exists between the unit's start and stop.
TevnterTarnixDeviceListChanged* OnDeviceListChanged();

// Appends Device to the register, then announces the change.
void DeviceCreated(TTarnixStackDevice* Device);
// Removes the first occurrence of Device (nothing when absent), then announces the change.
void DeviceDestroyed(TTarnixStackDevice* Device);

void uTarnixStackDeviceList_Initialization();
void uTarnixStackDeviceList_Finalization();

} // namespace rodi
