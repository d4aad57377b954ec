class A {}
local x = (((1 + 
