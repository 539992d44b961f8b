/*
 * Builds a libpulse context on the caller's main loop with the application's name, identifier and
 * icon as properties; connecting and releasing it is left to the caller.
 */
#include "platform/linux/pulse_client.h"

#include <pulse/proplist.h>

#ifndef TOBRIN_APP_ID
#error "TOBRIN_APP_ID must name the application"
#endif

namespace tobrin::platform {

pa_context* new_tobrin_pulse_context(pa_mainloop_api* api)
{
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tobrin");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, TOBRIN_APP_ID);
    // The installed icon is named after the identifier.
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, TOBRIN_APP_ID);
    pa_context* context = pa_context_new_with_proplist(api, "Tobrin", properties);
    // The context keeps its own copy of the list.
    pa_proplist_free(properties);
    return context;
}

} // namespace tobrin::platform
