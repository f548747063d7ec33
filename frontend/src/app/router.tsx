import { createBrowserRouter, Navigate } from "react-router";
import { RootLayout } from "./RootLayout";
import { ErrorPage } from "./ErrorPage";
import { NotFound } from "./NotFound";
import { HomeRoute } from "./HomeRoute";
import { StudioRoute } from "./StudioRoute";

export const router = createBrowserRouter([
  {
    path: "/",
    element: <RootLayout />,
    errorElement: <ErrorPage />,
    children: [
      { index: true, element: <HomeRoute /> },
      // The window opens the page as "/index.html": that is the home route.
      { path: "index.html", element: <Navigate to="/" replace /> },
      { path: "studio", element: <StudioRoute /> },
      { path: "*", element: <NotFound /> },
    ],
  },
]);
