import { useEffect } from "react";

export function NotFound() {
  useEffect(() => {
    const previous = document.title;
    document.title = "404: This page could not be found.";
    return () => {
      document.title = previous;
    };
  }, []);
  return (
    <div className="flex min-h-[50vh] items-center justify-center">
      <h1 className="mr-5 border-r pr-6 text-2xl font-medium">404</h1>
      <h2 className="text-sm">This page could not be found.</h2>
    </div>
  );
}
