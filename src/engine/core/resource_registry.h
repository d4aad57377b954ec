#pragma once
// A project's map from resource name to resource, with listeners told of modified and
// replaced resources. The registry's contents arrive with the resource registry itself;
// for now a project owns an empty one.
class ResourceRegistry {};
